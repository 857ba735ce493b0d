/*
 * Pins down how the recording fake behaves, so that tests built on it can rely on its record and
 * its scripted answers. Time comes from a manual clock that moves only when a test advances it,
 * which makes the recorded times exact. Creating an event and posting it are separate steps, and
 * only posting adds to the record. Each test builds its own clock and keyboard, so no script or
 * record carries over.
 */
#include "kestrival/platform/keyboard/recording_fake.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "kestrival/base/sync/clock.hpp"

namespace kestrival::platform {
namespace {

using namespace std::chrono_literals;

TEST(RecordingKeyboard, RecordsEventsWithTheClockTime) {
  sync::ManualClock clock;
  RecordingKeyboard keyboard(clock);
  const auto start = clock.now();
  auto down = keyboard.create_event(0x09, true);
  auto up = keyboard.create_event(0x09, false);
  ASSERT_TRUE(down && up);
  EXPECT_EQ(down->type, KeyEventType::KeyDown);
  EXPECT_EQ(up->type, KeyEventType::KeyUp);
  // Flags set after creation must appear in the record, which holds the event as posted rather
  // than as created.
  down->flags = key_flags::command;
  EXPECT_TRUE(keyboard.post(*down));
  clock.advance(12ms);
  EXPECT_TRUE(keyboard.post(*up));

  const auto posted = keyboard.posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].event, (KeyEvent{KeyEventType::KeyDown, 0x09, key_flags::command, {}}));
  EXPECT_EQ(posted[0].at, start);
  EXPECT_EQ(posted[1].at, start + 12ms);
}

// A record that lives as long as the program holds its newest events only, and forgets what
// was taken out of it.
TEST(RecordingKeyboard, KeepsItsNewestEventsAndForgetsWhatWasTaken) {
  sync::ManualClock clock;
  RecordingKeyboard keyboard(clock, 3);
  const auto key = [](std::uint16_t code) {
    return KeyEvent{KeyEventType::KeyDown, code, key_flags::none, {}};
  };
  // With a limit of 3, a thousand posts leave codes 997, 998 and 999, oldest first.
  for (std::uint16_t code = 0; code < 1000; ++code)
    EXPECT_TRUE(keyboard.post(key(code)));
  EXPECT_EQ(keyboard.posted_events(), (std::vector<KeyEvent>{key(997), key(998), key(999)}));

  const auto taken = keyboard.take_posted();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[2].event, key(999));
  EXPECT_TRUE(keyboard.posted().empty());
  // Taking empties the record, so a second take finds nothing, and the post after it starts a new
  // record.
  EXPECT_TRUE(keyboard.take_posted().empty());
  EXPECT_TRUE(keyboard.post(key(7)));
  EXPECT_EQ(keyboard.posted_events(), std::vector<KeyEvent>{key(7)});
}

TEST(RecordingKeyboard, FailsExactlyTheScriptedCreations) {
  sync::ManualClock clock;
  RecordingKeyboard keyboard(clock);
  // The number counts creations from zero: 1 lets the first succeed, fails the second and leaves
  // the third alone. The failed call still counts towards creates().
  keyboard.fail_create(1);
  EXPECT_TRUE(keyboard.create_event(0, true));
  EXPECT_FALSE(keyboard.create_event(0, false));
  EXPECT_TRUE(keyboard.create_event(0, true));
  EXPECT_EQ(keyboard.creates(), 3u);
  EXPECT_TRUE(keyboard.posted().empty());
}

TEST(RecordingKeyboard, PromptAnswersBeforeTheGrantTakesEffect) {
  sync::ManualClock clock;
  RecordingKeyboard keyboard(clock);
  keyboard.set_trusted(false);
  keyboard.set_grant_on_prompt(true);
  EXPECT_FALSE(keyboard.is_trusted());
  // The prompt reports the trust held when it was asked, so it says false even though the same
  // call grants it; the next query sees the grant.
  EXPECT_EQ(keyboard.is_trusted_with_prompt(), false);
  EXPECT_TRUE(keyboard.is_trusted());
  EXPECT_EQ(keyboard.prompts(), 1u);

  // A scripted answer takes precedence over the trust granted above, and an empty optional stands
  // for a prompt that gave no answer.
  keyboard.set_prompt_answer(std::optional<bool>{});
  EXPECT_EQ(keyboard.is_trusted_with_prompt(), std::nullopt);
  keyboard.set_listen_access(ListenAccess::Unknown);
  EXPECT_EQ(keyboard.listen_access(), ListenAccess::Unknown);
}

}  // namespace
}  // namespace kestrival::platform
