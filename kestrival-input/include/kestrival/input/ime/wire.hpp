// The input-method socket protocol: one compact JSON object per line, ended by "\n", at most
// max_line_bytes bytes with the "\n", in both directions.
//
// Bridge to input method (keys in alphabetical order, UTF-8 written as is):
//   {"session":7,"type":"session_start"}     {"session":7,"text":"ab","type":"partial"}
//   {"session":7,"text":"abc","type":"commit"}   {"session":7,"type":"cancel"}
// Input method to bridge (keys in any order, others ignored):
//   {"type":"hello","active":true}  {"type":"active","active":false}
//   {"type":"committed","session":7,"ok":true}  {"type":"cancelled","session":7}
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrival::input::ime {

inline constexpr std::size_t max_line_bytes = 65536;

// The lines the bridge sends, without their "\n".
[[nodiscard]] std::string session_start_line(std::uint64_t session);
[[nodiscard]] std::string partial_line(std::uint64_t session, std::string_view text);
[[nodiscard]] std::string commit_line(std::uint64_t session, std::string_view text);
[[nodiscard]] std::string cancel_line(std::uint64_t session);

// A line from the input method that means something to the bridge.
struct ImeMessage {
  enum class Kind {
    Active,     // "hello" or "active": `active` (absent or not a bool: false)
    Committed,  // `session` (absent or not a non-negative integer: 0) and `ok` (else false)
    Cancelled,  // `session`
  };
  Kind kind = Kind::Active;
  bool active = false;
  std::uint64_t session = 0;
  bool ok = false;

  friend bool operator==(const ImeMessage&, const ImeMessage&) = default;
};

// None for a line to ignore: not JSON, not an object, no string `type`, an unknown `type`.
[[nodiscard]] std::optional<ImeMessage> parse_ime_line(std::string_view line);

// Cuts a byte stream into lines of at most `limit` bytes including their "\n".
class LineFramer {
 public:
  enum class Status {
    Line,      // `line` holds the next line, without its "\n"
    NeedMore,  // no whole line is buffered
    TooLong,   // the next line is longer than the limit: the stream cannot go on
  };

  explicit LineFramer(std::size_t limit = max_line_bytes) : limit_(limit) {}

  void feed(std::string_view bytes);
  [[nodiscard]] Status next(std::string& line);
  // At the end of the stream: the bytes after the last "\n" (a line without its end), if any.
  [[nodiscard]] std::optional<std::string> take_rest();

 private:
  std::size_t limit_;
  std::string buffer_;
  std::size_t start_ = 0;    // where the next line begins in buffer_
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no "\n"
};

}  // namespace kestrival::input::ime
