/*
 * Appends CBOR items to one growing buffer, in the order of the calls. Except for booleans, items
 * get their first bytes from head, and strings add their content after it. Nothing checks the
 * nesting, so after map(n) the caller must write exactly n keys, each followed by its value.
 */
#include "kestrival/protocol/cbor.hpp"

namespace kestrival::protocol::cbor {
namespace {

constexpr std::uint8_t kFalseByte = 0xF4;
constexpr std::uint8_t kTrueByte = 0xF5;

}  // namespace

void Writer::map(std::size_t entries) {
  head(static_cast<std::uint8_t>(Major::Map), entries);
}

void Writer::uint(std::uint64_t value) {
  head(static_cast<std::uint8_t>(Major::Unsigned), value);
}

void Writer::text(std::string_view value) {
  head(static_cast<std::uint8_t>(Major::Text), value.size());
  out_.insert(out_.end(), value.begin(), value.end());
}

void Writer::bytes(std::span<const std::uint8_t> value) {
  head(static_cast<std::uint8_t>(Major::Bytes), value.size());
  out_.insert(out_.end(), value.begin(), value.end());
}

void Writer::boolean(bool value) {
  out_.push_back(value ? kTrueByte : kFalseByte);
}

// The shortest head: the argument inline below 24, else 1, 2, 4 or 8 big-endian bytes.
void Writer::head(std::uint8_t major, std::uint64_t argument) {
  // The major type fills the top three bits: Map is 5, so an empty map is the single byte A0.
  const std::uint8_t type = static_cast<std::uint8_t>(major << 5);
  if (argument < 24) {
    out_.push_back(static_cast<std::uint8_t>(type | argument));
    return;
  }
  int width = 8;
  std::uint8_t info = 27;
  if (argument <= 0xFF) {
    width = 1, info = 24;
  } else if (argument <= 0xFFFF) {
    width = 2, info = 25;
  } else if (argument <= 0xFFFF'FFFF) {
    width = 4, info = 26;
  }
  out_.push_back(static_cast<std::uint8_t>(type | info));
  // Highest byte first: 500 needs width 2 and becomes 19 01 F4.
  for (int i = width - 1; i >= 0; --i) {
    out_.push_back(static_cast<std::uint8_t>(argument >> (8 * i)));
  }
}

}  // namespace kestrival::protocol::cbor
