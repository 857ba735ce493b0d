/*
 * Checks the text that display() gives for an AsrError from each factory used here: a fixed prefix
 * and then the detail, except that message() shows its text unchanged.
 */
#include "kestrival/asr/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace kestrival::asr {
namespace {

TEST(AsrError, DisplayTexts) {
  struct Case {
    AsrError error;
    const char* text;
  };
  // The ENOENT case expects the system's wording followed by the number, 2.
  const Case cases[] = {
      {AsrError::invalid_wav("not 16 kHz"), "invalid wav: not 16 kHz"},
      {AsrError::message("未知推理错误"), "未知推理错误"},
      {AsrError::cloud("timeout"), "cloud ASR failed: timeout"},
      {AsrError::model_download("bad digest"), "model download failed: bad digest"},
      {AsrError::io_error(std::error_code(ENOENT, std::generic_category())),
       "io error: No such file or directory (os error 2)"},
      {AsrError::io_failure("link refused"), "io error: link refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(display(c.error), c.text);
  }
}

}  // namespace
}  // namespace kestrival::asr
