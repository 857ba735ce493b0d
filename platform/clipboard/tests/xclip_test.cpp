#include "kestrival/platform/clipboard/xclip.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestrival/base/process.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::platform {
namespace {

class XclipClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = testkit::Xvfb::start(why);
    ASSERT_TRUE(server_) << why;
  }

  // What another client reads from the clipboard.
  std::string read_back() {
    auto out = process::Command("xclip")
                   .args({"-selection", "clipboard", "-o", "-display", server_->display()})
                   .output(testkit::real_time_limit(), 1 << 20);
    EXPECT_TRUE(out && out->status.success());
    return out ? out->stdout_bytes : std::string();
  }

  std::unique_ptr<testkit::Xvfb> server_;
};

TEST_F(XclipClipboardTest, OtherClientsReadWhatWasSetLast) {
  XclipClipboard clipboard(server_->display());
  const std::string texts[] = {
      "plain text",
      "你好，世界。😀👍",
      "-n -selection primary $(touch /tmp/x) `id` \"quoted\" 'single'\nsecond line\n",
      std::string(200000, 'x'),
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    ASSERT_TRUE(clipboard.set_text(text));
    EXPECT_EQ(read_back(), text);
  }
}

TEST_F(XclipClipboardTest, FailuresCarryXclipsOwnText) {
  XclipClipboard no_display(":" + std::to_string(65000));
  auto result = no_display.set_text("text");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("xclip failed (exit status: 1): ")) << result.error();

  testkit::TempDir empty;
  testkit::ScopedEnv env;
  env.set("PATH", empty.path().string());
  result = XclipClipboard(server_->display()).set_text("text");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cannot run xclip: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kestrival::platform
