/*
 * Checks the pure translation from the port's events to X keysyms, without a display. Text goes
 * through two steps: UTF-16 units become code points, then each code point becomes a keysym. Keys
 * and modifier flags have their own lookups, which must agree on how the Command key appears under
 * X.
 */
#include "x11_keysyms.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <vector>

#include "kestrival/platform/keyboard.hpp"

namespace kestrival::platform::x11 {
namespace {

// A surrogate half without its partner becomes U+FFFD, and a low half before a high one is two
// lone halves, not a pair. CR LF collapses to one line feed so that it is typed as one Return,
// while a CR on its own stays.
TEST(CodePointsToType, PairsJoinedLoneSurrogatesReplacedLineBreaksOnce) {
  const std::pair<std::u16string, std::vector<char32_t>> cases[] = {
      {u"a😀b", {U'a', U'😀', U'b'}},
      {std::u16string{u'a', char16_t(0xD83D), u'b'}, {U'a', 0xFFFD, U'b'}},
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, {0xFFFD, 0xFFFD}},
      {u"x\r\ny\rz\n", {U'x', U'\n', U'y', U'\r', U'z', U'\n'}},
      {u"a\r", {U'a', U'\r'}},
      {u"\nb", {U'\n', U'b'}},
      {u"", {}},
  };
  for (const auto& [units, expected] : cases) {
    // Printed as numbers because lone surrogates are not valid text.
    SCOPED_TRACE(testing::PrintToString(std::vector<int>(units.begin(), units.end())));
    EXPECT_EQ(code_points_to_type(units), expected);
  }
}

TEST(KeysymForCodePoint, ControlLatinAndUnicodeRanges) {
  EXPECT_EQ(keysym_for_code_point(U'\n'), Keysym{XK_Return});
  EXPECT_EQ(keysym_for_code_point(U'\t'), Keysym{XK_Tab});
  EXPECT_EQ(keysym_for_code_point(U'A'), Keysym{XK_A});
  EXPECT_EQ(keysym_for_code_point(U'é'), Keysym{XK_eacute});
  // Beyond Latin-1, these keysyms are the code point plus 0x01000000: 0x4E2D gives 0x01004E2D.
  EXPECT_EQ(keysym_for_code_point(U'中'), Keysym{0x01004E2D});
  EXPECT_EQ(keysym_for_code_point(U'😀'), Keysym{0x0101F600});
}

TEST(KeysymsForFlags, CommandAndControlShareControl) {
  // Command and Control both map to the left Control key, which must be listed once, or it would
  // be pressed twice for one event.
  EXPECT_EQ(keysyms_for_flags(key_flags::command | key_flags::control | key_flags::shift),
            (std::vector<Keysym>{XK_Control_L, XK_Shift_L}));
  // The right-hand flag picks the right Alt key in place of the left one, not in addition to it.
  EXPECT_EQ(keysyms_for_flags(key_flags::alternate | key_flags::right_alternate),
            (std::vector<Keysym>{XK_Alt_R}));
  EXPECT_TRUE(keysyms_for_flags(key_flags::none).empty());
  EXPECT_EQ(keysym_for_key_code(0x37), Keysym{XK_Control_L});
  EXPECT_EQ(keysym_for_key_code(61), Keysym{XK_Alt_R});
  EXPECT_EQ(keysym_for_key_code(0x7F), std::nullopt);
  // A modifier key reports the general flag whichever side it is on, and a letter key reports
  // none.
  EXPECT_EQ(modifier_flag_of(61), key_flags::alternate);
  EXPECT_EQ(modifier_flag_of(0x09), std::nullopt);
}

// Held as a modifier, Command acts as Control; pressed as a key in its own right it is Super. The
// left and right sides stay distinct in both roles.
TEST(CommandKeyKeysym, TheModifierIsControlTheKeyItselfSuper) {
  struct Case {
    std::uint16_t key_code;
    bool as_modifier;
    Keysym keysym;
  };
  const Case cases[] = {
      {0x37, true, XK_Control_L},
      {0x36, true, XK_Control_R},
      {0x37, false, XK_Super_L},
      {0x36, false, XK_Super_R},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key_code << (c.as_modifier ? " modifier" : " key"));
    EXPECT_TRUE(is_command_key(c.key_code));
    EXPECT_EQ(command_key_keysym(c.key_code, c.as_modifier), c.keysym);
  }
  // The other modifiers have one key each: Control, Option (Alt) and Shift.
  EXPECT_FALSE(is_command_key(0x3B));
  EXPECT_EQ(keysym_for_key_code(0x3B), Keysym{XK_Control_L});
  EXPECT_EQ(keysym_for_key_code(0x3A), Keysym{XK_Alt_L});
  EXPECT_EQ(keysym_for_key_code(0x38), Keysym{XK_Shift_L});
}

}  // namespace
}  // namespace kestrival::platform::x11
