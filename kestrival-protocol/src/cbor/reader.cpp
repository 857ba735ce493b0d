/*
 * Decodes CBOR items one after another from the front of a buffer. Typed reads start with peek,
 * which parses a head on a copy of the position; they check the major type and only then consume
 * bytes. enter and next work as a pair on the shared depth_: enter raises it and next lowers it
 * when the container ends, so a caller must run next until it returns false. skip walks an
 * unwanted item recursively with a depth count of its own, which starts from depth_.
 */
#include <fmt/format.h>

#include <cstdlib>

#include "kestrival/base/text.hpp"
#include "kestrival/protocol/cbor.hpp"

namespace kestrival::protocol::cbor {
namespace {

constexpr std::uint8_t kIndefinite = 31;
constexpr std::uint8_t kFalse = 20;
constexpr std::uint8_t kTrue = 21;
constexpr std::uint8_t kNull = 22;
constexpr std::uint8_t kUndefined = 23;

DecodeError end_of_input() {
  return {"unexpected end of input"};
}

// Simple is listed because major 7 with info 31 is the break byte 0xFF; peek marks it indefinite,
// and the loops below recognise a break by that pair.
bool allows_indefinite(Major major) {
  return major == Major::Bytes || major == Major::Text || major == Major::Array ||
         major == Major::Map || major == Major::Simple;
}

std::string describe_simple(const Head& head) {
  switch (head.info) {
    case kFalse:
      return "boolean `false`";
    case kTrue:
      return "boolean `true`";
    case kNull:
      return "null";
    case kUndefined:
      return "undefined";
    // Info 25, 26 and 27 are half, single and double floats, whose raw bits sit in `argument`;
    // only the kind is named, not the number.
    case 25:
    case 26:
    case 27:
      return "floating point";
    case kIndefinite:
      return "break";
    default:
      return fmt::format("simple value `{}`", head.argument);
  }
}

}  // namespace

Decoded<Head> Reader::peek() {
  // Reading from a copy leaves in_ in place, so a caller can inspect the head and still refuse the
  // item without consuming it.
  ByteReader probe = in_;
  const std::uint8_t initial = probe.u8();
  if (probe.overrun()) return fail(end_of_input());
  Head head;
  head.major = static_cast<Major>(initial >> 5);
  head.info = initial & 0x1F;
  if (head.info < 24) {
    head.argument = head.info;
  } else if (head.info == 24) {
    head.argument = probe.u8();
  } else if (head.info == 25) {
    head.argument = probe.u16be();
  } else if (head.info == 26) {
    head.argument = probe.u32be();
  } else if (head.info == 27) {
    head.argument = probe.u64be();
  } else if (head.info == kIndefinite && allows_indefinite(head.major)) {
    head.indefinite = true;
  } else {
    // Reached for info 28 to 30, and for 31 on integers and tags, which have no indefinite form.
    return fail(DecodeError{fmt::format("invalid initial byte 0x{:02x}", initial)});
  }
  // One check serves every argument width above. For 19 01 F4 the head is Unsigned with info 25,
  // argument 500 and size 3.
  if (probe.overrun()) return fail(end_of_input());
  head.size = in_.remaining() - probe.remaining();
  return head;
}

Decoded<Container> Reader::enter_map(std::string_view expected) {
  return enter(Major::Map, expected);
}

Decoded<Container> Reader::enter_array(std::string_view expected) {
  return enter(Major::Array, expected);
}

Decoded<Container> Reader::enter(Major major, std::string_view expected) {
  auto head = peek();
  if (!head) return fail(head.error());
  // A wrong type is refused before anything is consumed, so the item is still there for another
  // read.
  if (head->major != major) return fail(invalid_type(*head, expected));
  if (depth_ >= kMaxDepth) {
    return fail(DecodeError{fmt::format("nesting deeper than {} levels", kMaxDepth)});
  }
  in_.take(head->size);
  ++depth_;
  if (head->indefinite) return Container{};
  // For a map this counts key and value pairs, so the caller reads two items for each true from
  // next. The count is not compared with the input; a count that is too large fails when the items
  // run out.
  return Container{head->argument};
}

Decoded<bool> Reader::next(Container& container) {
  bool more = false;
  if (container.remaining) {
    more = *container.remaining > 0;
    if (more) --*container.remaining;
  } else {
    auto head = peek();
    if (!head) return fail(head.error());
    // A break is accepted only where a new entry could start.
    more = !(head->major == Major::Simple && head->indefinite);
    if (!more) in_.take(head->size);
  }
  // Runs once per container. Calling next again after it returned false would lower depth_ a
  // second time.
  if (!more) --depth_;
  return more;
}

Decoded<Integer> Reader::integer(std::string_view expected) {
  auto head = peek();
  if (!head) return fail(head.error());
  if (head->major != Major::Unsigned && head->major != Major::Negative) {
    return fail(invalid_type(*head, expected));
  }
  in_.take(head->size);
  // The argument stays unsigned and unconverted: byte 0x20 gives negative with argument 0, which
  // is -1. Range checks are left to the caller.
  return Integer{head->major == Major::Negative, head->argument};
}

Decoded<bool> Reader::boolean(std::string_view expected) {
  auto head = peek();
  if (!head) return fail(head.error());
  // Compares info rather than argument, so the two-byte form F8 14, with info 24 and argument 20,
  // is not taken for false.
  if (head->major != Major::Simple || (head->info != kFalse && head->info != kTrue)) {
    return fail(invalid_type(*head, expected));
  }
  in_.take(head->size);
  return head->info == kTrue;
}

Decoded<std::string> Reader::text(std::string_view expected) {
  auto raw = string_of(Major::Text, expected);
  if (!raw) return fail(raw.error());
  std::string out(raw->begin(), raw->end());
  // Runs on the joined bytes, after the chunks of an indefinite string have been put together.
  if (!kestrival::text::is_valid_utf8(out))
    return fail(DecodeError{"text string is not valid UTF-8"});
  return out;
}

Decoded<std::vector<std::uint8_t>> Reader::bytes(std::string_view expected) {
  return string_of(Major::Bytes, expected);
}

Decoded<std::vector<std::uint8_t>> Reader::string_of(Major major, std::string_view expected) {
  auto head = peek();
  if (!head) return fail(head.error());
  if (head->major != major) return fail(invalid_type(*head, expected));
  std::vector<std::uint8_t> out;
  if (!head->indefinite) {
    if (auto ok = append_chunk(*head, out); !ok) return fail(ok.error());
    return out;
  }
  in_.take(head->size);
  for (;;) {
    auto chunk = peek();
    if (!chunk) return fail(chunk.error());
    if (chunk->major == Major::Simple && chunk->indefinite) {
      in_.take(chunk->size);
      return out;
    }
    // Chunks must be definite strings of the same major type, so strings cannot nest and this loop
    // needs no depth count.
    if (chunk->major != major || chunk->indefinite) {
      return fail(DecodeError{fmt::format("invalid chunk in an indefinite {}", describe(*head))});
    }
    if (auto ok = append_chunk(*chunk, out); !ok) return fail(ok.error());
  }
}

// Consumes one definite string item and appends its content, checking the length first.
Decoded<void> Reader::append_chunk(const Head& head, std::vector<std::uint8_t>& out) {
  // Written as a subtraction because argument + size could overflow for an argument near 2^64. The
  // difference cannot go below zero, as peek has just read the head from these bytes. Passing also
  // means the cast below loses nothing.
  if (head.argument > in_.remaining() - head.size) return fail(end_of_input());
  in_.take(head.size);
  const auto content = in_.take(static_cast<std::size_t>(head.argument));
  out.insert(out.end(), content.begin(), content.end());
  return {};
}

Decoded<void> Reader::skip() {
  // Starting from depth_ makes containers the caller has already entered count towards the limit.
  return skip_at(depth_);
}

Decoded<void> Reader::skip_at(std::size_t depth) {
  auto head = peek();
  if (!head) return fail(head.error());
  // Tested for every item, whatever its type, which bounds the recursion through tags as well as
  // containers.
  if (depth >= kMaxDepth) {
    return fail(DecodeError{fmt::format("nesting deeper than {} levels", kMaxDepth)});
  }
  switch (head->major) {
    case Major::Unsigned:
    case Major::Negative:
      in_.take(head->size);
      return {};
    case Major::Bytes:
    case Major::Text: {
      // A definite string is stepped over; an indefinite one is read to check its chunks.
      if (head->indefinite) return string_of(head->major, "").map([](auto&&) {});
      if (head->argument > in_.remaining() - head->size) return fail(end_of_input());
      in_.take(head->size + static_cast<std::size_t>(head->argument));
      return {};
    }
    case Major::Array:
    case Major::Map:
      return skip_entries(*head, depth);
    case Major::Tag:
      in_.take(head->size);
      // A tag has no content of its own but wraps the one item that follows, so both are skipped
      // together.
      return skip_at(depth + 1);
    case Major::Simple:
      // skip_entries takes the break that ends a container, so one seen here stands where an item
      // was due, such as after a map key.
      if (head->indefinite) return fail(DecodeError{"unexpected break"});
      in_.take(head->size);
      return {};
  }
  std::abort();  // unreachable: three bits give exactly these eight major types
}

// Skips an array's items or a map's keys and values; their count cannot force any allocation.
Decoded<void> Reader::skip_entries(const Head& head, std::size_t depth) {
  in_.take(head.size);
  // Counting entries and reading two items for each avoids doubling the argument, which could
  // overflow for a large map count.
  const std::size_t items_per_entry = head.major == Major::Map ? 2 : 1;
  std::optional<std::uint64_t> remaining;
  if (!head.indefinite) remaining = head.argument;
  for (;;) {
    if (remaining) {
      if (*remaining == 0) return {};
      --*remaining;
    } else {
      auto next_head = peek();
      if (!next_head) return fail(next_head.error());
      if (next_head->major == Major::Simple && next_head->indefinite) {
        in_.take(next_head->size);
        return {};
      }
    }
    for (std::size_t i = 0; i < items_per_entry; ++i) {
      if (auto ok = skip_at(depth + 1); !ok) return ok;
    }
  }
}

std::string Reader::describe(const Head& head) {
  switch (head.major) {
    case Major::Unsigned:
      return fmt::format("integer `{}`", head.argument);
    case Major::Negative:
      // Widened before adding 1: an argument of 2^64 - 1 would wrap to 0 in 64 bits, but prints as
      // -18446744073709551616 here.
      return fmt::format("integer `-{}`", static_cast<unsigned __int128>(head.argument) + 1);
    case Major::Bytes:
      return "byte string";
    case Major::Text:
      return "text string";
    case Major::Array:
      return "array";
    case Major::Map:
      return "map";
    case Major::Tag:
      return "tagged item";
    case Major::Simple:
      return describe_simple(head);
  }
  std::abort();  // unreachable: three bits give exactly these eight major types
}

DecodeError Reader::invalid_type(const Head& head, std::string_view expected) const {
  return {fmt::format("invalid type: {}, expected {}", describe(head), expected)};
}

}  // namespace kestrival::protocol::cbor
