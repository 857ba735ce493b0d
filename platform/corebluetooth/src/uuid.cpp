/*
 * Converts Bluetooth UUIDs and peripheral identifiers between text and 16 raw bytes, and hashes
 * UUIDs. Short UUIDs are expanded onto the base when read and shortened again when printed, so
 * equal values compare alike however they were written. Identifiers use only the hyphenated form.
 */
#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "kestrival/platform/corebluetooth.hpp"

namespace kestrival::platform::corebluetooth {
namespace {

using Raw = std::array<std::uint8_t, 16>;

// 00000000-0000-1000-8000-00805F9B34FB: the first four bytes hold a short form.
constexpr Raw kBase{0,    0,    0,    0,    0x00, 0x00, 0x10, 0x00,
                    0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `count` bytes from 2 * count hex digits; none on any other character.
std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view digits) {
  std::vector<std::uint8_t> out;
  // A leftover odd digit would be ignored, so callers must ensure an even count; they pass 4, 8 or
  // 32 digits.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    const int hi = hex_digit(digits[i]);
    const int lo = hex_digit(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

// The hyphenated 8-4-4-4-12 form only.
std::optional<Raw> parse_hyphenated(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    // Rejects both a missing hyphen and a misplaced one. The 36 characters less 4 hyphens leave 32
    // digits, exactly the 16 bytes that `raw` can hold.
    if (hyphen_place != (text[i] == '-')) return std::nullopt;
    if (!hyphen_place) digits.push_back(text[i]);
  }
  auto bytes = hex_bytes(digits);
  if (!bytes) return std::nullopt;
  Raw raw{};
  std::copy(bytes->begin(), bytes->end(), raw.begin());
  return raw;
}

std::string upper_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto b : bytes)
    out += fmt::format("{:02X}", b);
  return out;
}

std::string hyphenated_upper(const Raw& raw) {
  const std::string hex = upper_hex(raw);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

bool on_base(const Raw& raw) {
  return std::equal(raw.begin() + 4, raw.end(), kBase.begin() + 4);
}

}  // namespace

std::optional<CBUUID> CBUUID::with_string(std::string_view text) {
  if (text.size() == 4 || text.size() == 8) {
    auto bytes = hex_bytes(text);
    if (!bytes || bytes->size() * 2 != text.size()) return std::nullopt;
    Raw raw = kBase;
    // Right-aligns the short form in the first four bytes: "180D" gives 2 bytes, written at offset
    // 4 - 2 = 2, while "0000180D" gives 4, written at offset 0. Both produce the same UUID.
    std::copy(bytes->begin(), bytes->end(), raw.begin() + (4 - static_cast<long>(bytes->size())));
    return CBUUID(raw);
  }
  auto raw = parse_hyphenated(text);
  if (!raw) return std::nullopt;
  return CBUUID(*raw);
}

CBUUID CBUUID::from_u16(std::uint16_t assigned_number) {
  Raw raw = kBase;
  // High byte first: 0x180D puts 0x18 in byte 2 and 0x0D in byte 3, matching what `with_string`
  // makes of "180D".
  raw[2] = static_cast<std::uint8_t>(assigned_number >> 8);
  raw[3] = static_cast<std::uint8_t>(assigned_number & 0xFF);
  return CBUUID(raw);
}

std::string CBUUID::uuid_string() const {
  if (on_base(bytes_)) {
    // Picks the shortest form that fits: 0000180D on the base prints as "180D", 1234180D as
    // "1234180D", and a UUID off the base in full.
    if (bytes_[0] == 0 && bytes_[1] == 0) return upper_hex(std::span(bytes_).subspan(2, 2));
    return upper_hex(std::span(bytes_).first(4));
  }
  return hyphenated_upper(bytes_);
}

std::optional<PeripheralIdentifier> PeripheralIdentifier::with_string(std::string_view text) {
  auto raw = parse_hyphenated(text);
  if (!raw) return std::nullopt;
  return PeripheralIdentifier(*raw);
}

std::string PeripheralIdentifier::uuid_string() const {
  return hyphenated_upper(bytes_);
}

}  // namespace kestrival::platform::corebluetooth

std::size_t std::hash<kestrival::platform::corebluetooth::CBUUID>::operator()(
    const kestrival::platform::corebluetooth::CBUUID& uuid) const noexcept {
  std::size_t h = 1469598103934665603ULL;
  // Multiplying after each xor makes the result depend on byte order; unsigned overflow simply
  // wraps.
  for (auto b : uuid.bytes())
    h = (h ^ b) * 1099511628211ULL;
  return h;
}
