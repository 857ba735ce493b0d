// Cuts input-method bytes into lines and reads each, as a connection does. The first byte picks
// the feed size and the line limit. Checks the framer's promises: every line is one the stream
// held, in order, within the limit and without "\n"; a refusal comes only for a line too long.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrival/input/ime/wire.hpp"

using kestrival::input::ime::LineFramer;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t feed = 1 + data[0] % 17;
  const std::size_t limit = 2 + data[0] / 2;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  LineFramer framer(limit);
  std::size_t consumed = 0;  // bytes of the stream given back as lines
  std::string line;
  for (std::size_t at = 0; at < stream.size(); at += feed) {
    framer.feed(stream.substr(at, feed));
    const std::size_t fed = std::min(stream.size(), at + feed);
    for (;;) {
      const auto status = framer.next(line);
      if (status == LineFramer::Status::NeedMore) break;
      const std::string_view rest = stream.substr(consumed, fed - consumed);
      if (status == LineFramer::Status::TooLong) {
        require(std::min(rest.find('\n'), rest.size()) + 1 > limit);
        return 0;
      }
      require(line.size() + 1 <= limit && rest.substr(0, line.size()) == line &&
              rest.size() > line.size() && rest[line.size()] == '\n');
      consumed += line.size() + 1;
      (void)kestrival::input::ime::parse_ime_line(line);
    }
  }
  const auto rest = framer.take_rest();
  require(rest.value_or("") == stream.substr(consumed));
  if (rest) (void)kestrival::input::ime::parse_ime_line(*rest);
  return 0;
}
