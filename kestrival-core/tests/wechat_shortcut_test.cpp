/*
 * Checks when the dictation key goes down and up, against a keyboard that records posted events
 * and can refuse to create chosen ones. press posts the key-down and returns a guard that owns the
 * held key; the key-up comes from release, which takes the guard, or from the guard's destruction.
 * Event creations are numbered from 0 over the keyboard's life, so adding a press or release to a
 * test shifts the numbers given to fail_create.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/core/wechat/shortcut.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/testkit/log_capture.hpp"

namespace kestrival::core::wechat {
namespace {

using platform::KeyEvent;
using platform::KeyEventType;

const KeyEvent kDown{KeyEventType::FlagsChanged, 61, 0x80040, {}};
const KeyEvent kUp{KeyEventType::FlagsChanged, 61, 0, {}};
const input::InputError kNoTrust =
    input::InputError::key_simulation_failed("请在系统设置中授予 Kestrival 辅助功能权限");
const input::InputError kNoEvent =
    input::InputError::key_simulation_failed("无法创建右 Option 键事件");

struct WechatShortcutTest : ::testing::Test {
  sync::ManualClock clock;
  platform::RecordingKeyboard keyboard{clock};
};

TEST_F(WechatShortcutTest, PressHoldsUntilReleaseWithTheRightOptionFlags) {
  auto guard = WechatShortcut::press(keyboard);
  ASSERT_TRUE(guard);
  EXPECT_TRUE(guard->held());
  EXPECT_EQ(keyboard.posted_events(), std::vector<KeyEvent>{kDown});
  EXPECT_TRUE(WechatShortcut::release(std::move(*guard)));
  // Looks at the moved-from guard on purpose: it must no longer hold the key, or its destructor
  // would post a second key-up.
  EXPECT_FALSE(guard->held());
  EXPECT_EQ(keyboard.posted_events(), (std::vector<KeyEvent>{kDown, kUp}));
}

TEST_F(WechatShortcutTest, DroppingAHeldGuardReleasesOnceMovesDoNot) {
  {
    auto guard = WechatShortcut::press(keyboard);
    ASSERT_TRUE(guard);
    WechatShortcut moved = std::move(*guard);
    // Three guards end with this scope, but a moved-from one owns nothing, so a single key-up is
    // posted.
    WechatShortcut assigned = std::move(moved);
    EXPECT_TRUE(assigned.held());
  }
  EXPECT_EQ(keyboard.posted_events(), (std::vector<KeyEvent>{kDown, kUp}));
}

TEST_F(WechatShortcutTest, PressNeedsTrustAndAnEventReleaseNeedsOnlyTheEvent) {
  keyboard.set_trusted(false);
  auto refused = WechatShortcut::press(keyboard);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNoTrust);
  EXPECT_EQ(input::display(refused.error()),
            "key simulation failed: 请在系统设置中授予 Kestrival 辅助功能权限");
  EXPECT_EQ(keyboard.creates(), 0u) << "refused before any event is made";
  EXPECT_TRUE(macos::wechat_shortcut(keyboard, false)) << "key-up needs no trust";

  keyboard.set_trusted(true);
  // The direct key-up above was create 0, so the next press asks for create 1; it fails, and kUp
  // stays the only event.
  keyboard.fail_create(1);
  EXPECT_EQ(WechatShortcut::press(keyboard).error(), kNoEvent);
  EXPECT_EQ(keyboard.posted_events(), std::vector<KeyEvent>{kUp});
}

TEST_F(WechatShortcutTest, FailedReleaseIsRetriedOnceByTheDropThenLogged) {
  testkit::LogCapture log("kestrival_core=warn");
  {
    SCOPED_TRACE("the retry succeeds");
    auto guard = WechatShortcut::press(keyboard);  // create 0
    ASSERT_TRUE(guard);
    keyboard.fail_create(1);
    // release gives the first failure to its caller; the retry has already run by the next
    // statement.
    EXPECT_EQ(WechatShortcut::release(std::move(*guard)).error(), kNoEvent);
    EXPECT_EQ(keyboard.posted_events(), (std::vector<KeyEvent>{kDown, kUp}));
    EXPECT_TRUE(log.lines().empty());
  }
  {
    SCOPED_TRACE("the retry fails too");
    auto guard = WechatShortcut::press(keyboard);  // create 3
    ASSERT_TRUE(guard);
    keyboard.fail_create(4);
    keyboard.fail_create(5);
    EXPECT_EQ(WechatShortcut::release(std::move(*guard)).error(), kNoEvent);
    EXPECT_EQ(keyboard.creates(), 6u);
    const auto lines = log.lines();
    // Create 4 failed in release and was returned to the caller; only the failed retry, create 5,
    // is logged.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("WARN  kestrival_core::wechat] 释放微信输入法听写快捷键失败: "
                            "key simulation failed: 无法创建右 Option 键事件\n"),
              std::string::npos)
        << lines[0];
  }
}

}  // namespace
}  // namespace kestrival::core::wechat
