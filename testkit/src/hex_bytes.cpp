/*
 * Converts hex text to bytes, and joins byte vectors in the order given.
 */
#include "kestrival/testkit/hex_bytes.hpp"

#include <stdexcept>
#include <string>

namespace kestrival::testkit {
namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw std::invalid_argument("not a hex digit: " + std::string(1, c));
}

}  // namespace

std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  // The first digit of a pair, or -1 when none is pending. For "4a" it becomes 4, then 4 * 16 + 10
  // = 74 is stored.
  int high = -1;
  for (char c : text) {
    // Blanks may even split a pair: "4 a" also gives 74.
    if (c == ' ' || c == '\n') continue;
    if (high < 0) {
      high = digit(c);
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + digit(c)));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace kestrival::testkit
