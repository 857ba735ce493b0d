/*
 * Checks how the virtual output device is found, using a fake host that lists fake devices. The
 * name test decides which devices count, output_device() applies it to the host's list and returns
 * the first usable match, and wechat_audio_output() gives just that device's name. Both lookups
 * return an error text when they find nothing or the host can't list its devices.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrival/core/wechat/device.hpp"
#include "kestrival/platform/audio_out/fake.hpp"

namespace kestrival::core::wechat {
namespace {

using platform::audio_out::FakeDevice;
using platform::audio_out::FakeHost;
using platform::audio_out::OutputConfig;
using platform::audio_out::SampleFormat;

const char* const kMissing =
    "未检测到 BlackHole 2ch，请安装后将微信输入法的麦克风设为 BlackHole 2ch";

// The devices differ only in name, so a lookup can't tell them apart by format. The shared pointer
// lets a test change a device and later compare it by identity.
std::shared_ptr<FakeDevice> device(const std::string& name) {
  return std::make_shared<FakeDevice>(name, OutputConfig{2, 48000, SampleFormat::F32, "f32"});
}

// The length must match exactly and nothing is trimmed: a space before or after makes 14 bytes and
// fails.
TEST(WechatDevice, NameMatchesOnlyThirteenBytesFoldingAsciiCase) {
  struct Case {
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"BlackHole 2ch", true},
      {"blackhole 2CH", true},
      {"BLACKHOLE 2ch", true},
      {"BlackHole 16ch", false},
      {"BlackHole 2ch ", false},
      {" BlackHole 2ch", false},
      {"BlackHole\t2ch", false},
      {"BlackHole 2c", false},
      {"BlackHole_2ch", false},
      {"", false},
      // Non-ASCII letters are compared as bytes: a full-width "２" is no "2".
      {"BlackHole \xef\xbc\x92"
       "ch",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_virtual_device_name(c.name), c.matches);
  }
}

// Each device ahead of the expected one fails for its own reason: no output, an unreadable name, a
// wrong name. An unreadable name skips that device without failing the search. The exact spelling
// comes last, to show that host order beats a closer match.
TEST(WechatDevice, FirstMatchingOutputDeviceInHostOrderWithItsOwnName) {
  FakeHost host;
  auto input_only = device("BlackHole 2ch");
  input_only->set_supports_output(false);
  auto unreadable = device("BlackHole 2ch");
  unreadable->set_name_error("cannot read name");
  auto other = device("BlackHole 16ch");
  auto first = device("blackhole 2CH");
  auto second = device("BlackHole 2ch");
  for (const auto& d : {input_only, unreadable, other, first, second})
    host.add(d);

  auto found = output_device(host);
  ASSERT_TRUE(found) << found.error();
  // The name keeps the device's own spelling, not the one searched for.
  EXPECT_EQ(found->name, "blackhole 2CH");
  EXPECT_EQ(found->device, first);
  EXPECT_EQ(wechat_audio_output(host), "blackhole 2CH");
}

TEST(WechatDevice, FailuresCarryTheListingTextOrTheMissingText) {
  FakeHost host;
  EXPECT_EQ(wechat_audio_output(host).error(), kMissing);
  host.add(device("BlackHole 16ch"));
  host.add(device("BlackHole 2ch "));
  EXPECT_EQ(output_device(host).error(), kMissing);
  // Both devices are still in the host, yet the listing error is passed on unchanged instead of
  // the missing text.
  host.set_listing_error("host unavailable");
  EXPECT_EQ(wechat_audio_output(host).error(), "host unavailable");
}

}  // namespace
}  // namespace kestrival::core::wechat
