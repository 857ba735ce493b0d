/*
 * Checks how recognised text is delivered: typed as Unicode key events, pasted with Cmd+V after a
 * clipboard write, or only copied. The tests call inject_text with a recording keyboard, an
 * in-memory clipboard and a test clock, then compare the outcome with the keys posted and the
 * clipboard left behind. Where keys cannot be posted, the text must end up in the clipboard with a
 * note saying why, and an error is left for when that is impossible too. The later tests take the
 * typing path apart: UTF-8 becomes UTF-16, which is cut into chunks, each sent as a key-down and a
 * key-up.
 */
#include "kestrival/input/injection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kestrival/base/log.hpp"
#include "kestrival/input/macos.hpp"
#include "kestrival/platform/clipboard/in_memory_fake.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/platform/keyboard/unavailable.hpp"
#include "kestrival/testkit/jump_clock.hpp"

namespace kestrival::input {
namespace {

using namespace std::chrono_literals;
using platform::KeyEvent;
using platform::KeyEventType;
namespace key_flags = platform::key_flags;

// Members are initialised in the order of their declaration: the clock must come before the
// context and the keyboard built from it, and both devices before the ports that bundle them. A
// new Desk for each case keeps events, clipboard and time from leaking into the next.
struct Desk {
  testkit::JumpClock clock;
  sync::Context ctx{clock};
  platform::RecordingKeyboard keyboard{clock};
  platform::InMemoryClipboard clipboard;
  InputPorts ports{keyboard, clipboard};
};

// Typed text travels in the event's UTF-16 units, with key code 0 and no modifier flags.
KeyEvent unicode(KeyEventType type, std::u16string units) {
  return KeyEvent{type, 0, key_flags::none, std::move(units)};
}

// Command is carried as a flag on both events of the V key; no separate press or release of
// Command itself is expected.
const std::vector<KeyEvent> kCmdV = {
    {KeyEventType::KeyDown, 0x09, key_flags::command, {}},
    {KeyEventType::KeyUp, 0x09, key_flags::command, {}},
};

TEST(InjectText, EachModeDeliversAsItSays) {
  // Five UTF-16 units, so typing it takes a single chunk and therefore one key-down and one
  // key-up.
  const std::string text = "你好 ok";
  const auto typed = std::vector<KeyEvent>{unicode(KeyEventType::KeyDown, u"你好 ok"),
                                           unicode(KeyEventType::KeyUp, u"你好 ok")};
  struct Case {
    const char* name;
    std::string text;
    InjectionMode mode;
    bool trusted;
    // Handed to the clipboard fake as its failure; none leaves the clipboard working.
    std::optional<std::string> clipboard_error;
    Result<InjectionOutcome, InputError> expected;
    std::vector<KeyEvent> events;
    std::optional<std::string> clipboard;  // content afterwards (none: never set)
  };
  const std::string untrusted_note =
      "自动粘贴不可用（key simulation failed: 缺少 macOS 辅助功能权限），已保留在剪贴板";
  // In the outcome, the first flag says that the keys were posted, the second that the text is in
  // the clipboard, and the string is the note for the user. Typing leaves the clipboard untouched
  // unless it fails; then the text is copied as a fallback. If that copy fails too, the error is
  // the typing's, not "pasteboard busy". Pasting needs the clipboard first, so there its failure
  // is the error itself and no key is posted.
  const Case cases[] = {
      {"native ime types",
       text,
       InjectionMode::NativeIme,
       true,
       {},
       InjectionOutcome{true, false, {}},
       typed,
       {}},
      {"restore types",
       text,
       InjectionMode::AutoPasteRestore,
       true,
       {},
       InjectionOutcome{true, false, {}},
       typed,
       {}},
      {"keep clipboard pastes",
       text,
       InjectionMode::AutoPasteKeepClipboard,
       true,
       {},
       InjectionOutcome{true, true, {}},
       kCmdV,
       text},
      {"clipboard only",
       text,
       InjectionMode::ClipboardOnly,
       true,
       {},
       InjectionOutcome{false, true, "已复制到剪贴板"},
       {},
       text},
      {"typing without trust keeps the text in the clipboard",
       text,
       InjectionMode::AutoPasteRestore,
       false,
       {},
       InjectionOutcome{false, true,
                        "自动输入不可用（key simulation failed: 缺少 macOS 辅助功能权限），"
                        "已保留在剪贴板"},
       {},
       text},
      {"typing without trust nor clipboard fails with the typing's error",
       text,
       InjectionMode::NativeIme,
       false,
       "pasteboard busy",
       fail(InputError::key_simulation_failed("缺少 macOS 辅助功能权限")),
       {},
       {}},
      {"pasting without trust keeps the clipboard",
       text,
       InjectionMode::AutoPasteKeepClipboard,
       false,
       {},
       InjectionOutcome{false, true, untrusted_note},
       {},
       text},
      {"a clipboard failure before pasting is an error",
       text,
       InjectionMode::AutoPasteKeepClipboard,
       true,
       "pasteboard busy",
       fail(InputError::clipboard_unavailable("pasteboard busy")),
       {},
       {}},
      {"a clipboard failure alone is an error",
       text,
       InjectionMode::ClipboardOnly,
       true,
       "pasteboard busy",
       fail(InputError::clipboard_unavailable("pasteboard busy")),
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    desk.keyboard.set_trusted(c.trusted);
    desk.clipboard.fail_with(c.clipboard_error);
    EXPECT_EQ(inject_text(desk.ctx, desk.ports, c.text, c.mode), c.expected);
    EXPECT_EQ(desk.keyboard.posted_events(), c.events);
    EXPECT_EQ(desk.clipboard.content(), c.clipboard);
  }
}

TEST(InjectText, EmptyTextDoesNothingInAnyMode) {
  for (InjectionMode mode : {InjectionMode::NativeIme, InjectionMode::AutoPasteRestore,
                             InjectionMode::AutoPasteKeepClipboard, InjectionMode::ClipboardOnly}) {
    SCOPED_TRACE(json_name(mode));
    Desk desk;
    // Content set beforehand shows that an empty result does not wipe what the user had copied.
    // The write count also rules out a write of the same content, and the unchanged clock rules
    // out a pause.
    desk.clipboard.set_content("before");
    const auto start = desk.clock.now();
    EXPECT_EQ(inject_text(desk.ctx, desk.ports, "", mode),
              (InjectionOutcome{false, false, "识别结果为空"}));
    EXPECT_TRUE(desk.keyboard.posted().empty());
    EXPECT_EQ(desk.keyboard.creates(), 0u);
    EXPECT_EQ(desk.clipboard.sets(), 0u);
    EXPECT_EQ(desk.clipboard.content(), "before");
    EXPECT_EQ(desk.clock.now(), start);
  }
}

TEST(InjectText, CmdVFollowsTheClipboardWriteAfterThePause) {
  Desk desk;
  const auto start = desk.clock.now();
  ASSERT_TRUE(inject_text(desk.ctx, desk.ports, "x", InjectionMode::AutoPasteKeepClipboard));
  const auto posted = desk.keyboard.posted();
  ASSERT_EQ(posted.size(), 2u);
  // The 35 ms pause lies between the clipboard write and the key-down, and none follows between
  // the key-down and the key-up. Both times are read from the test clock.
  EXPECT_EQ(posted[0].at - start, 35ms);
  EXPECT_EQ(posted[1].at - start, 35ms);

  // A clipboard failure returns before the pause.
  Desk failing;
  failing.clipboard.fail_with("gone");
  const auto failing_start = failing.clock.now();
  EXPECT_FALSE(inject_text(failing.ctx, failing.ports, "x", InjectionMode::AutoPasteKeepClipboard));
  EXPECT_EQ(failing.clock.now(), failing_start);
}

// A keyboard whose focused application pastes the primary selection (an X11 terminal).
class SelectionPastingKeyboard final : public platform::Keyboard {
 public:
  explicit SelectionPastingKeyboard(platform::Keyboard& keys) : keys_(keys) {}
  bool is_trusted() override { return keys_.is_trusted(); }
  std::optional<bool> is_trusted_with_prompt() override { return keys_.is_trusted_with_prompt(); }
  platform::ListenAccess listen_access() override { return keys_.listen_access(); }
  std::optional<KeyEvent> create_event(std::uint16_t key_code, bool down) override {
    return keys_.create_event(key_code, down);
  }
  Result<void, std::string> post(const KeyEvent& event) override { return keys_.post(event); }
  // The one answer that differs from the wrapped keyboard; the other calls are forwarded.
  platform::PasteSource paste_source() override { return platform::PasteSource::PrimarySelection; }

 private:
  // Not owned, so the wrapped keyboard must outlive this one. Posted events are recorded there,
  // which is why the test below counts them on desk.keyboard.
  platform::Keyboard& keys_;
};

TEST(InjectText, APasteReadingThePrimarySelectionFindsTheTextThere) {
  struct Case {
    const char* name;
    bool selection_pasting;
    InjectionMode mode;
    std::optional<std::string> primary;
  };
  // The primary selection is filled only when both conditions hold: the mode pastes, and the
  // keyboard says that a paste reads from there. Copying alone leaves the selection as it was. The
  // ordinary clipboard gets the text in every row.
  const Case cases[] = {
      {"pasted where the clipboard is read", false, InjectionMode::AutoPasteKeepClipboard,
       std::nullopt},
      {"pasted where the primary selection is read", true, InjectionMode::AutoPasteKeepClipboard,
       "选区"},
      {"only copied", true, InjectionMode::ClipboardOnly, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    SelectionPastingKeyboard selection_pasting(desk.keyboard);
    // The two keyboards are of different classes. Casting one to the base gives the conditional a
    // common reference type, so ports refers to the chosen object itself.
    const InputPorts ports{
        c.selection_pasting ? static_cast<platform::Keyboard&>(selection_pasting) : desk.keyboard,
        desk.clipboard};
    ASSERT_TRUE(inject_text(desk.ctx, ports, "选区", c.mode));
    EXPECT_EQ(desk.clipboard.content(), "选区");
    EXPECT_EQ(desk.clipboard.primary_selection(), c.primary);
    EXPECT_EQ(desk.keyboard.posted().size(),
              c.mode == InjectionMode::AutoPasteKeepClipboard ? 2u : 0u);
  }
}

// A keyboard that cannot post (no XTEST, nothing focused) is never taken for a delivery: each mode
// that would post leaves the text in the clipboard and says that it did not arrive.
TEST(InjectText, KeysThatDoNotArriveLeaveTheTextInTheClipboard) {
  // The part before the X message is the prefix that display() gives this kind of error; the note
  // quotes the displayed error whole.
  const std::string why = "key simulation failed: X display \":5\" has no XTEST extension";
  struct Case {
    InjectionMode mode;
    InjectionOutcome outcome;
  };
  // The note tells a failed typing (自动输入) from a failed paste (自动粘贴). ClipboardOnly needs no
  // keyboard, so its note is the same as with a working one.
  const Case cases[] = {
      {InjectionMode::NativeIme, {false, true, "自动输入不可用（" + why + "），已保留在剪贴板"}},
      {InjectionMode::AutoPasteRestore,
       {false, true, "自动输入不可用（" + why + "），已保留在剪贴板"}},
      {InjectionMode::AutoPasteKeepClipboard,
       {false, true, "自动粘贴不可用（" + why + "），已保留在剪贴板"}},
      {InjectionMode::ClipboardOnly, {false, true, "已复制到剪贴板"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(diagnostic_name(c.mode));
    Desk desk;
    platform::UnavailableKeyboard keyboard("X display \":5\" has no XTEST extension");
    EXPECT_EQ(inject_text(desk.ctx, {keyboard, desk.clipboard}, "中文 😀", c.mode), c.outcome);
    EXPECT_EQ(desk.clipboard.content(), "中文 😀");
  }
}

TEST(InjectText, APasteThatCannotBeMadeIsLoggedAndNoted) {
  std::vector<std::string> lines;
  log::set_filter(*log::Filter::parse("kestrival_input=warn"));
  log::set_sink([&](std::string_view line) { lines.emplace_back(line); });
  Desk desk;
  // Creations count from 0, so the key-down is made and the key-up is not. Nothing may have been
  // posted by then: both events have to exist before the first goes out, or V would be pressed
  // without a release.
  desk.keyboard.fail_create(1);  // the key-up of Cmd+V
  auto outcome = inject_text(desk.ctx, desk.ports, "x", InjectionMode::AutoPasteKeepClipboard);
  // The sink holds a reference to the local lines, so it is removed before they go out of scope.
  // Doing it ahead of the checks matters, as a failing ASSERT returns from the test at once and
  // would leave the sink and the filter in place.
  log::set_sink({});
  log::set_filter(log::Filter::default_filter());

  EXPECT_EQ(outcome,
            (InjectionOutcome{false, true,
                              "自动粘贴不可用（key simulation failed: CGEventCreateKeyboardEvent "
                              "返回空），已保留在剪贴板"}));
  EXPECT_TRUE(desk.keyboard.posted().empty());
  ASSERT_EQ(lines.size(), 1u);
  // Searched for rather than compared whole, which leaves open what the logger puts before the
  // level.
  EXPECT_NE(lines[0].find("WARN  kestrival_input] auto-paste unavailable (key simulation failed: "
                          "CGEventCreateKeyboardEvent 返回空); text kept in clipboard\n"),
            std::string::npos)
      << lines[0];
}

TEST(ChunkUtf16Safe, SlicesNeverSplitASurrogatePairOrALineBreak) {
  const std::u16string forty(40, u'a');
  std::u16string pair_at_15 = forty;
  // The two halves of 😀 (U+1F600), at units 15 and 16: a plain cut after 16 units would fall
  // between them.
  pair_at_15[15] = 0xD83D;
  pair_at_15[16] = 0xDE00;
  const std::u16string pairs = u"😀😀😀";
  struct Case {
    const char* name;
    std::u16string units;
    std::size_t max;
    std::vector<std::size_t> sizes;
  };
  // A cut that would part a pair or a "\r\n" moves one unit back: with the pair at 15 and 16 the
  // first chunk ends at 15, and the remaining 25 units give 16 and 9. A maximum below 2 is raised
  // to 2, since a smaller chunk could never hold a pair. A lone carriage return is no reason to
  // move, so "abc\rde" at 4 gives 4 and 2. A high surrogate with nothing after it is kept as it
  // is.
  const Case cases[] = {
      {"forty units", forty, 16, {16, 16, 8}},
      {"a pair across the first boundary", pair_at_15, 16, {15, 16, 9}},
      {"maximum 0 is 2", u"abcde", 0, {2, 2, 1}},
      {"maximum 1 is 2", u"abcde", 1, {2, 2, 1}},
      {"only pairs at maximum 3", pairs, 3, {2, 2, 2}},
      {"a high surrogate last in the input stays", u"ab\xD83D", 2, {2, 1}},
      {"a line break across the first boundary", u"abc\r\nde", 4, {3, 4}},
      {"a carriage return alone at the boundary", u"abc\rde", 4, {4, 2}},
      {"a carriage return last in the input stays", u"abc\r", 4, {4}},
      {"shorter than the maximum", u"abc", 16, {3}},
      {"no units", u"", 16, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chunks = chunk_utf16_safe(c.units, c.max);
    std::vector<std::size_t> sizes;
    std::u16string joined;
    for (auto chunk : chunks) {
      sizes.push_back(chunk.size());
      joined += chunk;
    }
    EXPECT_EQ(sizes, c.sizes);
    // Sizes alone would not show units lost, repeated or out of order; the joined chunks must give
    // back the input.
    EXPECT_EQ(joined, c.units);
  }
}

TEST(SendUnicodeText, LongTextsGoInChunksOfSixteenUnits) {
  Desk desk;
  // 15 letters put the emoji's pair across the first boundary.
  const std::string text = "abcdefghijklmno😀中文输入，测试一下长句子的分段。";
  ASSERT_TRUE(macos::send_unicode_text(desk.keyboard, text));
  const auto events = desk.keyboard.posted_events();
  // The loop below reads events in twos, i and i + 1, so an odd count has to stop the test here.
  ASSERT_EQ(events.size() % 2, 0u);
  std::u16string joined;
  for (std::size_t i = 0; i < events.size(); i += 2) {
    EXPECT_EQ(events[i].type, KeyEventType::KeyDown);
    EXPECT_EQ(events[i + 1].type, KeyEventType::KeyUp);
    EXPECT_EQ(events[i].unicode, events[i + 1].unicode);
    EXPECT_LE(events[i].unicode.size(), 16u);
    EXPECT_EQ(events[i].key_code, 0);
    EXPECT_EQ(events[i].flags, 0u);
    joined += events[i].unicode;
  }
  // The emoji's pair would take units 15 and 16, so the first chunk stops at 15 rather than 16.
  EXPECT_EQ(events[0].unicode.size(), 15u);
  EXPECT_EQ(joined, to_utf16(text));
}

TEST(SendUnicodeText, AnEventThatCannotBeMadeStopsTheRestButKeepsWhatWasPosted) {
  Desk desk;
  // Counting from 0, creations 0 and 1 are the first chunk's key-down and key-up. Forty letters
  // would go as 16, 16 and 8; here the first 16 are already posted when the error comes back, so
  // an error does not mean that nothing was typed.
  desk.keyboard.fail_create(2);  // the key-down of the second chunk
  const std::string text(40, 'a');
  EXPECT_EQ(macos::send_unicode_text(desk.keyboard, text),
            fail(InputError::key_simulation_failed("CGEventCreateKeyboardEvent 返回空")));
  EXPECT_EQ(desk.keyboard.posted_events(),
            (std::vector<KeyEvent>{unicode(KeyEventType::KeyDown, std::u16string(16, u'a')),
                                   unicode(KeyEventType::KeyUp, std::u16string(16, u'a'))}));
}

TEST(ToUtf16, EncodesEveryCharacterAndReplacesIllFormedBytes) {
  EXPECT_EQ(to_utf16("a中😀"), u"a中😀");
  // The literal is split because a hex escape takes every hex digit that follows: "\xFFb" would be
  // read as one escape. The byte 0xFF never occurs in UTF-8 and becomes a single U+FFFD, while the
  // letters around it survive.
  EXPECT_EQ(to_utf16("a\xFF"
                     "b"),
            u"a\uFFFDb");
  EXPECT_EQ(to_utf16(""), u"");
}

// These prefixes reach the user and the log: the notes and the warning tested above quote them
// word for word.
TEST(InputErrorDisplay, NamesTheKind) {
  EXPECT_EQ(display(InputError::clipboard_unavailable("x")), "clipboard unavailable: x");
  EXPECT_EQ(display(InputError::key_simulation_failed("y")), "key simulation failed: y");
}

}  // namespace
}  // namespace kestrival::input
