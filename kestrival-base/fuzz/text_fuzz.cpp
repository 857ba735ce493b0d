// Arbitrary bytes: the lossy reader covers every byte once, agrees with validation, and a
// well-formed text re-encodes to itself; the other helpers accept anything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrival/base/text.hpp"

namespace text = kestrival::text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t next = 0;
  bool replaced = false;
  std::string encoded;
  for (const text::CodePoint& c : text::chars(bytes)) {
    if (c.start != next || c.end <= c.start || c.end > size) std::abort();
    next = c.end;
    const bool real_replacement = bytes.substr(c.start, c.end - c.start) == "\xEF\xBF\xBD";
    if (c.value == text::kReplacementCharacter && !real_replacement) replaced = true;
    text::append_utf8(encoded, c.value);
  }
  if (next != size) std::abort();
  const bool valid = text::is_valid_utf8(bytes);
  if (valid == replaced) std::abort();
  if (valid && encoded != bytes) std::abort();
  (void)text::to_lowercase(bytes);
  (void)text::debug_quote(bytes);
  (void)text::trim(bytes);
  return 0;
}
