#include "kestrival/core/update/encoding.hpp"

namespace kestrival::core::update {
namespace {

bool unreserved(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

bool continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string_view truncate(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // A UTF-8 character is at most four bytes: never step back further than its start.
  for (int steps = 0; cut > 0 && steps < 3 && continuation_byte(text[cut]); ++steps)
    --cut;
  if (continuation_byte(text[cut])) cut = max_bytes;  // not UTF-8 here: cut where asked
  return text.substr(0, cut);
}

}  // namespace kestrival::core::update
