/*
 * Translates macOS key codes, modifier flags and UTF-16 text into X keysyms, using constant tables
 * and functions that keep no state. Key events go through the table lookups, where an unlisted
 * code yields nullopt. Text takes two steps: code_points_to_type() decodes the string, then
 * keysym_for_code_point() picks the keysym for each result.
 */
#include "x11_keysyms.hpp"

#include <X11/keysym.h>

#include <array>
#include <utility>

#include "kestrival/platform/keyboard.hpp"

namespace kestrival::platform::x11 {
namespace {

using Entry = std::pair<std::uint16_t, Keysym>;

// macOS virtual key codes of the ANSI layout, by the key's unshifted symbol.
constexpr std::array kKeys = std::to_array<Entry>({
    {0x00, XK_a},         {0x01, XK_s},         {0x02, XK_d},
    {0x03, XK_f},         {0x04, XK_h},         {0x05, XK_g},
    {0x06, XK_z},         {0x07, XK_x},         {0x08, XK_c},
    {0x09, XK_v},         {0x0B, XK_b},         {0x0C, XK_q},
    {0x0D, XK_w},         {0x0E, XK_e},         {0x0F, XK_r},
    {0x10, XK_y},         {0x11, XK_t},         {0x12, XK_1},
    {0x13, XK_2},         {0x14, XK_3},         {0x15, XK_4},
    {0x16, XK_6},         {0x17, XK_5},         {0x18, XK_equal},
    {0x19, XK_9},         {0x1A, XK_7},         {0x1B, XK_minus},
    {0x1C, XK_8},         {0x1D, XK_0},         {0x1E, XK_bracketright},
    {0x1F, XK_o},         {0x20, XK_u},         {0x21, XK_bracketleft},
    {0x22, XK_i},         {0x23, XK_p},         {0x24, XK_Return},
    {0x25, XK_l},         {0x26, XK_j},         {0x27, XK_apostrophe},
    {0x28, XK_k},         {0x29, XK_semicolon}, {0x2A, XK_backslash},
    {0x2B, XK_comma},     {0x2C, XK_slash},     {0x2D, XK_n},
    {0x2E, XK_m},         {0x2F, XK_period},    {0x30, XK_Tab},
    {0x31, XK_space},     {0x32, XK_grave},     {0x33, XK_BackSpace},
    {0x35, XK_Escape},    {0x36, XK_Control_R}, {0x37, XK_Control_L},
    {0x38, XK_Shift_L},   {0x39, XK_Caps_Lock}, {0x3A, XK_Alt_L},
    {0x3B, XK_Control_L}, {0x3C, XK_Shift_R},   {0x3D, XK_Alt_R},
    {0x3E, XK_Control_R}, {0x60, XK_F5},        {0x61, XK_F6},
    {0x62, XK_F7},        {0x63, XK_F3},        {0x64, XK_F8},
    {0x65, XK_F9},        {0x67, XK_F11},       {0x6D, XK_F10},
    {0x6F, XK_F12},       {0x73, XK_Home},      {0x74, XK_Prior},
    {0x75, XK_Delete},    {0x76, XK_F4},        {0x77, XK_End},
    {0x78, XK_F2},        {0x79, XK_Next},      {0x7A, XK_F1},
    {0x7B, XK_Left},      {0x7C, XK_Right},     {0x7D, XK_Down},
    {0x7E, XK_Up},
});

// Codes 0x37 and 0x3B share the keysym Control_L in kKeys, so only this table tells Command from
// Control. Caps Lock (0x39) has a keysym but no flag here, so callers that ask for a flag treat it
// as no modifier.
constexpr std::array kModifierKeys = std::to_array<std::pair<std::uint16_t, std::uint64_t>>({
    {0x36, key_flags::command},
    {0x37, key_flags::command},
    {0x38, key_flags::shift},
    {0x3A, key_flags::alternate},
    {0x3B, key_flags::control},
    {0x3C, key_flags::shift},
    {0x3D, key_flags::alternate},
    {0x3E, key_flags::control},
});

}  // namespace

std::optional<Keysym> keysym_for_key_code(std::uint16_t key_code) {
  for (const auto& [code, keysym] : kKeys)
    if (code == key_code) return keysym;
  return std::nullopt;
}

std::optional<std::uint64_t> modifier_flag_of(std::uint16_t key_code) {
  for (const auto& [code, flag] : kModifierKeys)
    if (code == key_code) return flag;
  return std::nullopt;
}

bool is_command_key(std::uint16_t key_code) {
  return key_code == 0x37 || key_code == 0x36;
}

Keysym command_key_keysym(std::uint16_t key_code, bool as_modifier) {
  // Every code but 0x36 counts as the left key, so check is_command_key() first.
  const bool right = key_code == 0x36;
  if (as_modifier) return right ? XK_Control_R : XK_Control_L;
  return right ? XK_Super_R : XK_Super_L;
}

std::vector<Keysym> keysyms_for_flags(std::uint64_t flags) {
  std::vector<Keysym> keysyms;
  // Command and Control end up on the same X key; one test for both keeps it from being listed
  // twice when both flags are set.
  if (flags & (key_flags::command | key_flags::control)) keysyms.push_back(XK_Control_L);
  // The right_alternate bit only chooses the side; without the alternate flag it adds no key.
  if (flags & key_flags::alternate)
    keysyms.push_back((flags & key_flags::right_alternate) ? XK_Alt_R : XK_Alt_L);
  if (flags & key_flags::shift) keysyms.push_back(XK_Shift_L);
  return keysyms;
}

Keysym keysym_for_code_point(char32_t code_point) {
  if (code_point == U'\n' || code_point == U'\r') return XK_Return;
  if (code_point == U'\t') return XK_Tab;
  if (code_point == U'\b') return XK_BackSpace;
  // The gap from 0x7F to 0x9F holds control characters, which have no Latin-1 keysym.
  const bool latin1 =
      (code_point >= 0x20 && code_point <= 0x7E) || (code_point >= 0xA0 && code_point <= 0xFF);
  // U+00E9 stays 0xE9, while U+20AC becomes 0x010020AC.
  return latin1 ? Keysym{code_point} : Keysym{0x01000000} | code_point;
}

std::vector<char32_t> code_points_to_type(const std::u16string& units) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    const bool high = (unit & 0xFC00) == 0xD800;
    // The bounds test comes first, so a high surrogate at the end of the string never reads past
    // it.
    const bool next_low = i + 1 < units.size() && (units[i + 1] & 0xFC00) == 0xDC00;
    if (high && next_low) {
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra increment then skips the low half.
      out.push_back(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if ((unit & 0xF800) == 0xD800) {
      // Only this one unit is consumed, so whatever follows an unpaired surrogate is still decoded
      // in its own right.
      out.push_back(0xFFFD);
    } else if (unit == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') {
      // The line feed is pushed on the next pass and types the Return. A carriage return without
      // one falls through and types its own.
      continue;
    } else {
      out.push_back(unit);
    }
  }
  return out;
}

}  // namespace kestrival::platform::x11
