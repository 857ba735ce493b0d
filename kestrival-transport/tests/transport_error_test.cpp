/*
 * Checks that to_string and stream output agree on a TransportError: a prefix picked by its kind,
 * then the text it was built with.
 */
#include "kestrival/transport/transport_error.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace kestrival::transport {
namespace {

TEST(TransportError, DisplayPutsEachKindsPrefixBeforeTheTextUnchanged) {
  struct Case {
    TransportError error;
    const char* display;
  };
  // The two firmware kinds take a Chinese prefix with a full-width colon and no space; the others
  // end in a colon and a space, which stays even when the text is empty. The "{} %s" row shows
  // that the text is not treated as a format string.
  const Case cases[] = {
      {TransportError::bluetooth("BLE 连接超时"), "bluetooth error: BLE 连接超时"},
      {TransportError::device_not_found("未发现 Kestrival Mouse（请确认已开机并在系统蓝牙配对）"),
       "device not found: 未发现 Kestrival Mouse（请确认已开机并在系统蓝牙配对）"},
      {TransportError::firmware_pending("目标镜像尚未成为已确认的活动镜像"),
       "固件待确认：目标镜像尚未成为已确认的活动镜像"},
      {TransportError::firmware_rolled_back("1.0.0"), "固件已回退：1.0.0"},
      {TransportError::protocol_mismatch("未找到音频流特征值 7a6f0002"),
       "protocol mismatch: 未找到音频流特征值 7a6f0002"},
      {TransportError::bluetooth(""), "bluetooth error: "},
      {TransportError::bluetooth("{} %s"), "bluetooth error: {} %s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(to_string(c.error), c.display);
    std::ostringstream out;
    out << c.error;
    EXPECT_EQ(out.str(), c.display);
  }
}

}  // namespace
}  // namespace kestrival::transport
