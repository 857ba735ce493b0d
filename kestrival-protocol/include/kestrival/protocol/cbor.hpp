// The CBOR (RFC 8949) subset the SMP messages use.
//
// Writer: definite-length maps, unsigned integers in their shortest form, text and byte strings
// and booleans, appended to a byte vector.
//
// Reader: a pull reader over one buffer. It reads definite and indefinite strings, arrays and
// maps, skips any well-formed item, and refuses nesting deeper than kMaxDepth. A length field is
// checked against the bytes that remain before anything is reserved, so no input can make it
// allocate more than its own size. Failures carry a description for the caller's error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/result.hpp"
#include "kestrival/protocol/byte_reader.hpp"

namespace kestrival::protocol::cbor {

class Writer {
 public:
  void map(std::size_t entries);
  void uint(std::uint64_t value);
  void text(std::string_view value);
  void bytes(std::span<const std::uint8_t> value);
  void boolean(bool value);

  const std::vector<std::uint8_t>& data() const { return out_; }

 private:
  void head(std::uint8_t major, std::uint64_t argument);

  std::vector<std::uint8_t> out_;
};

enum class Major : std::uint8_t {
  Unsigned = 0,
  Negative = 1,
  Bytes = 2,
  Text = 3,
  Array = 4,
  Map = 5,
  Tag = 6,
  Simple = 7,
};

// The head of an item: its major type, its argument and whether its length is indefinite.
struct Head {
  Major major = Major::Unsigned;
  std::uint8_t info = 0;  // the low five bits of the initial byte
  std::uint64_t argument = 0;
  bool indefinite = false;
  std::size_t size = 0;  // bytes of the head itself
};

// An integer item: the value is `argument` or, when `negative`, -1 - `argument`.
struct Integer {
  bool negative = false;
  std::uint64_t argument = 0;
};

struct DecodeError {
  std::string description{};
  bool operator==(const DecodeError&) const = default;
};

template <class T>
using Decoded = Result<T, DecodeError>;

// An open array or map; `remaining` is empty for an indefinite one, which ends at a break.
struct Container {
  std::optional<std::uint64_t> remaining;
};

class Reader {
 public:
  static constexpr std::size_t kMaxDepth = 32;

  explicit Reader(std::span<const std::uint8_t> bytes) : in_(bytes) {}

  // The next item's head, not consumed.
  [[nodiscard]] Decoded<Head> peek();

  // `expected` names what the caller wanted, for "invalid type: {found}, expected {expected}".
  [[nodiscard]] Decoded<Container> enter_map(std::string_view expected);
  [[nodiscard]] Decoded<Container> enter_array(std::string_view expected);
  // True while the container holds another entry; false once it ended (a break is consumed).
  [[nodiscard]] Decoded<bool> next(Container& container);

  [[nodiscard]] Decoded<Integer> integer(std::string_view expected);
  [[nodiscard]] Decoded<bool> boolean(std::string_view expected);
  // A text string, which must be UTF-8.
  [[nodiscard]] Decoded<std::string> text(std::string_view expected);
  // A byte string, definite or in definite chunks.
  [[nodiscard]] Decoded<std::vector<std::uint8_t>> bytes(std::string_view expected);
  // Skips one whole item, nested ones included.
  [[nodiscard]] Decoded<void> skip();

  // "integer `5`", "text string", "map", ... for the item at `head`.
  static std::string describe(const Head& head);
  [[nodiscard]] DecodeError invalid_type(const Head& head, std::string_view expected) const;

 private:
  Decoded<Container> enter(Major major, std::string_view expected);
  Decoded<std::vector<std::uint8_t>> string_of(Major major, std::string_view expected);
  Decoded<void> append_chunk(const Head& head, std::vector<std::uint8_t>& out);
  Decoded<void> skip_at(std::size_t depth);
  Decoded<void> skip_entries(const Head& head, std::size_t depth);

  ByteReader in_;
  std::size_t depth_ = 0;
};

}  // namespace kestrival::protocol::cbor
