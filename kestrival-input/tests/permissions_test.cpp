#include "kestrival/input/permissions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/stand_in_tools.hpp"

namespace kestrival::input {
namespace {

using namespace std::chrono_literals;
using platform::ListenAccess;
using Calls = std::vector<testkit::StandInTools::Call>;

const std::string kLink =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

// Shared by the request and throttle tests. `open` is replaced before each test, so the real
// settings are not opened and each call can be compared with its arguments.
struct Fixture : ::testing::Test {
  sync::ManualClock clock;
  platform::RecordingKeyboard keyboard{clock};
  testkit::StandInTools tools;
  void SetUp() override { tools.add("open"); }
  // The settings pane is opened in the background: wait for the stand-in's record.
  Calls opened(std::size_t count) {
    (void)testkit::eventually([&] { return tools.calls().size() >= count; });
    // Returned even when the wait ran out, so a missing call shows up as a failed comparison in
    // the test.
    return tools.calls();
  }
};

// Only `Granted` counts as monitoring; `Denied` and `Unknown` give the same flag and the same
// sentence. The sentence depends on both flags, giving four texts.
TEST(CheckPermissions, FourSentencesByTheTwoFlags) {
  struct Case {
    bool trusted;
    ListenAccess listen;
    bool monitoring;
    const char* detail;
  };
  const Case cases[] = {
      {true, ListenAccess::Granted, true,
       "辅助功能与输入监控权限已授予，支持自动上屏及专属鼠标动效"},
      {true, ListenAccess::Denied, false,
       "尚未授予输入监控权限（系统设置 → 隐私与安全性 → 输入监控），暂无法读取 Kestrival "
       "鼠标按键动效"},
      {true, ListenAccess::Unknown, false,
       "尚未授予输入监控权限（系统设置 → 隐私与安全性 → 输入监控），暂无法读取 Kestrival "
       "鼠标按键动效"},
      {false, ListenAccess::Granted, true,
       "尚未授予辅助功能权限（系统设置 → 隐私与安全性 → 辅助功能），当前将降级为自动复制"},
      {false, ListenAccess::Unknown, false,
       "尚未授予辅助功能与输入监控权限（系统设置 → 隐私与安全性），请完成授权以启用自动上屏与鼠标"
       "动效"},
  };
  sync::ManualClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    platform::RecordingKeyboard keyboard(clock);
    keyboard.set_trusted(c.trusted);
    keyboard.set_listen_access(c.listen);
    EXPECT_EQ(check_permissions(keyboard),
              (PermissionStatus{"macos", c.trusted, c.monitoring, c.detail}));
    // Looking up the status must not bother the user, whatever the flags are.
    EXPECT_EQ(keyboard.prompts(), 0u);
  }
}

// The output is compared as text, so the order platform, accessibility, monitoring, detail is
// fixed as well as the values.
TEST(CheckPermissions, WritesItsKeysInOrder) {
  std::string out;
  json::Writer w(out);
  write_json(w, PermissionStatus{"macos", true, false,
                                 "尚未授予输入监控权限（系统设置 → 隐私与安全性 → 输入监控），暂无"
                                 "法读取 Kestrival 鼠标按键动效"});
  EXPECT_EQ(out,
            "{\"platform\":\"macos\",\"accessibility_granted\":true,\"input_monitoring_granted\":"
            "false,\"detail\":\"尚未授予输入监控权限（系统设置 → 隐私与安全性 → 输入监控），暂无法"
            "读取 Kestrival 鼠标按键动效\"}");
}

using RequestAccessibility = Fixture;

TEST_F(RequestAccessibility, PromptsAndOpensTheSettingsOnlyWhenNotTrusted) {
  struct Case {
    const char* name;
    bool trusted;
    // Two levels: the outer optional is empty when no answer is set up, and the inner one is empty
    // when the prompting check gives no answer, so the plain trust check decides.
    std::optional<std::optional<bool>> prompt_answer;
    bool expected;
    std::size_t prompts;
    bool opens;
  };
  const Case cases[] = {
      {"trusted", true, {}, true, 0, false},
      {"the prompt answers trusted", false, std::optional<bool>(true), true, 1, false},
      {"the prompt answers not trusted", false, std::optional<bool>(false), false, 1, true},
      {"no prompting check: the plain one decides", false, std::optional<bool>(), false, 1, true},
  };
  // The tool's record grows across the rows, so the expected number is a running total: 0, 0, 1, 2
  // after the four rows. An extra opening would also upset the later comparisons.
  std::size_t opens = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RecordingKeyboard keyboard(clock);
    keyboard.set_trusted(c.trusted);
    keyboard.set_prompt_answer(c.prompt_answer);
    EXPECT_EQ(request_accessibility_permission(keyboard), c.expected);
    EXPECT_EQ(keyboard.prompts(), c.prompts);
    if (c.opens) ++opens;
    EXPECT_EQ(opened(opens), Calls(opens, {"open", kLink}));
  }
  // The background `open` processes must have been waited for; a child left unreaped would be
  // counted here.
  EXPECT_EQ(testkit::zombie_children(), 0u);
}

TEST_F(RequestAccessibility, AMissingOpenToolIsIgnored) {
  testkit::StandInTools only_stand_ins(false);
  keyboard.set_trusted(false);
  EXPECT_FALSE(request_accessibility_permission(keyboard));
  EXPECT_EQ(keyboard.prompts(), 1u);
}

using ThrottledPrompt = Fixture;

TEST_F(ThrottledPrompt, ShowsAtMostOnePromptPerMinute) {
  using std::chrono::system_clock;
  struct Case {
    const char* name;
    std::vector<std::int64_t> at_ms;  // wall-clock times of the calls
    std::size_t prompts;
  };
  // The window is 60 000 ms and its end is included: a gap of 59 999 is held back, 60 000 prompts
  // again. In the two epoch rows the first prompt is stored as 1, so 60 000 is only 59 999 later
  // and is skipped, while 60 001 prompts.
  const Case cases[] = {
      {"59 999 ms apart", {1'700'000'000'000, 1'700'000'059'999}, 1},
      {"60 000 ms apart", {1'700'000'000'000, 1'700'000'060'000}, 2},
      {"a clock going back", {1'700'000'060'000, 1'700'000'000'000}, 1},
      // A prompt at the epoch is stored as 1 ms, since 0 means "never".
      {"the epoch itself counts as a prompt", {0, 60'000, 60'001}, 2},
      {"before the epoch reads as the epoch", {-5'000, 60'000, 60'001}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The throttle's clock reads this variable by reference, so each call below can be given its
    // own time. The throttle is new for each row and starts with no earlier prompt.
    std::int64_t now = 0;
    AccessibilityPromptThrottle throttle(
        [&] { return system_clock::time_point(std::chrono::milliseconds(now)); });
    platform::RecordingKeyboard keyboard(clock);
    keyboard.set_trusted(false);
    for (std::int64_t at : c.at_ms) {
      now = at;
      // The answer is the trust state, not whether a prompt appeared, so it is false for held-back
      // calls too.
      EXPECT_FALSE(throttle.prompt_accessibility_if_missing_throttled(keyboard));
    }
    EXPECT_EQ(keyboard.prompts(), c.prompts);
  }
}

// The grant arrives during the prompt, yet that same call still answers false. The second call
// comes well within the minute and answers true, so trust is checked before the throttle can hold
// anything back.
TEST_F(ThrottledPrompt, ATrustedProcessIsNeverPromptedAndAGrantShowsInTheNextProbe) {
  AccessibilityPromptThrottle throttle;
  keyboard.set_grant_on_prompt(true);
  keyboard.set_trusted(false);
  EXPECT_FALSE(throttle.prompt_accessibility_if_missing_throttled(keyboard));
  EXPECT_TRUE(check_permissions(keyboard).accessibility_granted);
  EXPECT_TRUE(throttle.prompt_accessibility_if_missing_throttled(keyboard));
  EXPECT_EQ(keyboard.prompts(), 1u);
}

TEST_F(ThrottledPrompt, ConcurrentCallersShowOnePrompt) {
  // A fixed time puts all eight calls at the same instant, so one of them has to claim the prompt
  // and the other seven must see it as taken.
  AccessibilityPromptThrottle throttle([] { return std::chrono::system_clock::time_point(1h); });
  keyboard.set_trusted(false);
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back(
        [&] { (void)throttle.prompt_accessibility_if_missing_throttled(keyboard); });
  // All calls must have returned before the prompts are counted.
  for (auto& caller : callers)
    caller.join();
  EXPECT_EQ(keyboard.prompts(), 1u);
  // The settings pane is opened by the one caller that prompted, not by those held back.
  EXPECT_EQ(opened(1).size(), 1u);
}

}  // namespace
}  // namespace kestrival::input
