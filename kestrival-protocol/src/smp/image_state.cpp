// The image-state response: {"rc": i32, "images": [ImageSlotInfo...]}, other keys skipped.
// Keys may be text or byte strings; a field of the record given twice is refused.
#include <fmt/format.h>

#include <limits>
#include <optional>

#include "kestrival/protocol/smp.hpp"

namespace kestrival::protocol::smp {
namespace {

using cbor::Decoded;
using cbor::DecodeError;
using cbor::Reader;

constexpr std::string_view kExpectBytes = "a CBOR byte string or byte sequence";
constexpr std::string_view kExpectSlot = "struct ImageSlotInfo";
constexpr std::string_view kExpectResponse = "struct ImageStateResponse";
// The order matters: read_slot_field stores a flag under its index here, and read_slot hands the
// flags on by index. Reordering the names alone would swap the flags in the result.
constexpr std::array<std::string_view, 4> kFlagNames = {"active", "confirmed", "pending",
                                                        "bootable"};

DecodeError missing_field(std::string_view name) {
  return {fmt::format("missing field `{}`", name)};
}

// Rebuilds a CBOR head from the integer so that Reader::describe can word the message. A negative
// number with argument 255 is reported as integer `-256`.
DecodeError invalid_value(const cbor::Integer& value, std::string_view expected) {
  const cbor::Head head{.major = value.negative ? cbor::Major::Negative : cbor::Major::Unsigned,
                        .argument = value.argument};
  return {fmt::format("invalid value: {}, expected {}", Reader::describe(head), expected)};
}

// Peeks first, so the type is known before anything is consumed. A byte string key becomes a
// std::string of the same bytes, which lets one comparison serve both forms. A key of another
// type, such as an integer, fails the whole record, even though an unknown text key would be
// skipped.
Decoded<std::string> read_key(Reader& in) {
  auto head = in.peek();
  if (!head) return fail(head.error());
  if (head->major == cbor::Major::Text) return in.text("a field name");
  if (head->major == cbor::Major::Bytes) {
    return in.bytes("a field name").map([](const Bytes& b) {
      return std::string(b.begin(), b.end());
    });
  }
  return fail(in.invalid_type(*head, "a text or byte string field name"));
}

// Reads a record's map, handing each key to `read_field` with the reader at its value.
template <class ReadField>
Decoded<void> read_fields(Reader& in, std::string_view expected, ReadField read_field) {
  auto map = in.enter_map(expected);
  if (!map) return fail(map.error());
  for (;;) {
    auto more = in.next(*map);
    if (!more) return fail(more.error());
    // A false value, unlike an error, marks the end of the map.
    if (!*more) return {};
    auto key = read_key(in);
    if (!key) return fail(key.error());
    // The callback must consume exactly one value, by reading or skipping it; otherwise the next
    // key would be read from the wrong place.
    if (auto ok = read_field(*key); !ok) return fail(ok.error());
  }
}

// Reads an array, appending what `read_element` makes of each element.
template <class T, class ReadElement>
Decoded<std::vector<T>> read_elements(Reader& in, std::string_view expected,
                                      ReadElement read_element) {
  auto array = in.enter_array(expected);
  if (!array) return fail(array.error());
  std::vector<T> out;
  for (;;) {
    auto more = in.next(*array);
    if (!more) return fail(more.error());
    if (!*more) return out;
    auto element = read_element();
    // One bad element fails the whole array, and the elements already in `out` are dropped.
    if (!element) return fail(element.error());
    out.push_back(std::move(*element));
  }
}

Decoded<std::int32_t> read_i32(Reader& in) {
  auto value = in.integer("i32");
  if (!value) return fail(value.error());
  // CBOR stores a negative number as -1 minus its argument, so one bound serves both signs:
  // argument 2147483647 is either the largest i32 or, if negative, the smallest, -2147483648.
  constexpr auto kMax = std::uint64_t{std::numeric_limits<std::int32_t>::max()};
  if (value->argument > kMax) return fail(invalid_value(*value, "i32"));
  const auto magnitude = static_cast<std::int32_t>(value->argument);
  // Subtracting from -1 cannot overflow, as the magnitude is at most 2147483647. Argument 4 with
  // the negative sign gives -5.
  return value->negative ? -1 - magnitude : magnitude;
}

Decoded<std::uint32_t> read_u32(Reader& in) {
  auto value = in.integer("u32");
  if (!value) return fail(value.error());
  // The sign needs its own test: -1 has argument 0 and would otherwise be taken as 0.
  if (value->negative || value->argument > std::numeric_limits<std::uint32_t>::max()) {
    return fail(invalid_value(*value, "u32"));
  }
  return static_cast<std::uint32_t>(value->argument);
}

// Reads a record field that may occur once.
template <class T, class Read>
Decoded<void> read_once(std::optional<T>& field, std::string_view name, Read read) {
  // The check comes before the read, so a second value is refused without being decoded, whatever
  // its type.
  if (field) return fail(DecodeError{fmt::format("duplicate field `{}`", name)});
  auto value = read();
  if (!value) return fail(value.error());
  field = std::move(*value);
  return {};
}

// Collects a slot's fields while its keys arrive in any order. The optionals keep an absent field
// apart from one given as zero, false or empty, which the duplicate and missing field checks
// depend on.
struct SlotFields {
  std::optional<std::uint32_t> slot;
  std::optional<std::string> version;
  std::optional<Bytes> hash;
  std::array<std::optional<bool>, kFlagNames.size()> flags;
};

// Consumes the one value behind `key`, as read_fields requires. The hash goes through
// deserialize_cbor_bytes, so it may also be an array of integers.
Decoded<void> read_slot_field(Reader& in, const std::string& key, SlotFields& fields) {
  if (key == "slot") return read_once(fields.slot, key, [&] { return read_u32(in); });
  if (key == "version") return read_once(fields.version, key, [&] { return in.text("a string"); });
  if (key == "hash") return read_once(fields.hash, key, [&] { return deserialize_cbor_bytes(in); });
  for (std::size_t i = 0; i < kFlagNames.size(); ++i) {
    if (key == kFlagNames[i]) {
      return read_once(fields.flags[i], key, [&] { return in.boolean("a boolean"); });
    }
  }
  // An unknown value is skipped whole, nested items included. Nothing records its key, so unknown
  // keys may repeat.
  return in.skip();
}

Decoded<ImageSlotInfo> read_slot(Reader& in) {
  SlotFields fields;
  auto read = read_fields(in, kExpectSlot,
                          [&](const std::string& key) { return read_slot_field(in, key, fields); });
  if (!read) return fail(read.error());
  // Required fields are checked only once the whole map has been read, since they may come last.
  // With both missing, `slot` is the one reported. An absent hash becomes empty and an absent flag
  // false.
  if (!fields.slot) return fail(missing_field("slot"));
  if (!fields.version) return fail(missing_field("version"));
  return ImageSlotInfo{*fields.slot,
                       std::move(*fields.version),
                       std::move(fields.hash).value_or(Bytes{}),
                       fields.flags[0].value_or(false),
                       fields.flags[1].value_or(false),
                       fields.flags[2].value_or(false),
                       fields.flags[3].value_or(false)};
}

Decoded<std::vector<ImageSlotInfo>> read_images(Reader& in) {
  auto head = in.peek();
  if (!head) return fail(head.error());
  // A byte string is a sequence of integers, each refused as a slot.
  if (head->major == cbor::Major::Bytes) {
    auto bytes = in.bytes(kExpectSlot);
    if (!bytes) return fail(bytes.error());
    // An empty byte string counts as an empty list. Otherwise its first byte is reported as the
    // integer found: 41 05 is refused as integer 5.
    if (bytes->empty()) return std::vector<ImageSlotInfo>{};
    return fail(
        in.invalid_type({.major = cbor::Major::Unsigned, .argument = bytes->front()}, kExpectSlot));
  }
  return read_elements<ImageSlotInfo>(in, "a sequence", [&] { return read_slot(in); });
}

// Both fields are optional: an empty map gives rc 0 and no images. A nonzero rc is not an error
// here; it is passed on to the caller with whatever images came along.
Decoded<ImageStateResponse> read_response(Reader& in) {
  std::optional<std::int32_t> rc;
  std::optional<std::vector<ImageSlotInfo>> images;
  auto read = read_fields(in, kExpectResponse, [&](const std::string& key) -> Decoded<void> {
    if (key == "rc") return read_once(rc, key, [&] { return read_i32(in); });
    if (key == "images") return read_once(images, key, [&] { return read_images(in); });
    return in.skip();
  });
  if (!read) return fail(read.error());
  return ImageStateResponse{rc.value_or(0),
                            std::move(images).value_or(std::vector<ImageSlotInfo>{})};
}

}  // namespace

// Takes bytes in either of two forms: 42 01 FF and 82 01 18 FF both give 01 FF. The head is only
// peeked at, so the reader chosen for it still sees the whole item.
Decoded<Bytes> deserialize_cbor_bytes(Reader& in) {
  auto head = in.peek();
  if (!head) return fail(head.error());
  if (head->major == cbor::Major::Bytes) return in.bytes(kExpectBytes);
  if (head->major != cbor::Major::Array) return fail(in.invalid_type(*head, kExpectBytes));
  return read_elements<std::uint8_t>(in, kExpectBytes, [&]() -> Decoded<std::uint8_t> {
    auto value = in.integer(kExpectBytes);
    if (!value) return fail(value.error());
    // Each element must fit a byte: 255 passes, while 256 and -1 are refused instead of being cut
    // down by the cast.
    if (value->negative || value->argument > 0xFF) return fail(invalid_value(*value, kExpectBytes));
    return static_cast<std::uint8_t>(value->argument);
  });
}

// Runs the decoder over the body and turns its DecodeError into an SmpError that keeps the text.
Result<ImageStateResponse, SmpError> parse_image_state_rsp(std::span<const std::uint8_t> body) {
  Reader in(body);
  auto response = read_response(in);
  if (!response) {
    return fail(SmpError{.kind = SmpError::Kind::CborDecode,
                         .description = std::move(response.error().description)});
  }
  return std::move(*response);
}

// The hash is left out of the JSON.
void write_json(json::Writer& w, const ImageSlotInfo& slot) {
  w.begin_object()
      .field("slot", slot.slot)
      .field("version", slot.version)
      .field("active", slot.active)
      .field("confirmed", slot.confirmed)
      .field("pending", slot.pending)
      .field("bootable", slot.bootable)
      .end_object();
}

}  // namespace kestrival::protocol::smp
