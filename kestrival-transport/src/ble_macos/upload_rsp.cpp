/*
 * Decodes the CBOR map a device sends in answer to an upload request into an UploadRsp.
 * parse_upload_rsp drives a single pass over the map, in which the `rc` and `off` entries are
 * range-checked and stored and other entries are skipped. The first error ends the pass, and only
 * its description reaches the caller.
 */
#include <limits>

#include "kestrival/protocol/cbor.hpp"
#include "kestrival/transport/ble_macos/firmware_upload.hpp"

namespace kestrival::transport::ble_macos {
namespace {

namespace cbor = protocol::cbor;
constexpr std::string_view kExpected = "struct UploadRsp";

// Field names are accepted as text or as byte strings. The head is only peeked at, so the chosen
// read still finds the complete item.
cbor::Decoded<std::string> read_key(cbor::Reader& in) {
  auto head = in.peek();
  if (!head) return fail(head.error());
  if (head->major == cbor::Major::Text) return in.text("a field name");
  if (head->major == cbor::Major::Bytes) {
    return in.bytes("a field name").map([](const std::vector<std::uint8_t>& b) {
      return std::string(b.begin(), b.end());
    });
  }
  return fail(in.invalid_type(*head, "a text or byte string field name"));
}

cbor::DecodeError out_of_range(std::string_view field, std::string_view expected) {
  return {std::string("invalid value for `") + std::string(field) + "`, expected " +
          std::string(expected)};
}

cbor::Decoded<void> read_rc(cbor::Reader& in, UploadRsp& out) {
  auto value = in.integer("i32");
  if (!value) return fail(value.error());
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int32_t>::max();
  // CBOR stores a negative number n as the argument -1 - n, so one bound serves both signs: the
  // largest allowed argument, 2147483647, gives 2147483647 or -1 - 2147483647 = -2147483648,
  // exactly the ends of int32.
  if (value->argument > kMaxPositive) return fail(out_of_range("rc", "i32"));
  const auto magnitude = static_cast<std::int64_t>(value->argument);
  out.rc = static_cast<std::int32_t>(value->negative ? -1 - magnitude : magnitude);
  return {};
}

cbor::Decoded<void> read_off(cbor::Reader& in, UploadRsp& out) {
  auto value = in.integer("u64");
  if (!value) return fail(value.error());
  if (value->negative) return fail(out_of_range("off", "u64"));
  out.off = value->argument;
  return {};
}

// Entries may come in any order. One that is absent leaves the field as UploadRsp initialises it,
// and is not an error.
cbor::Decoded<UploadRsp> read(cbor::Reader& in) {
  UploadRsp rsp;
  bool seen_rc = false;
  bool seen_off = false;
  auto map = in.enter_map(kExpected);
  if (!map) return fail(map.error());
  for (;;) {
    auto more = in.next(*map);
    if (!more) return fail(more.error());
    if (!*more) return rsp;
    auto key = read_key(in);
    if (!key) return fail(key.error());
    cbor::Decoded<void> field;
    if (*key == "rc" || *key == "off") {
      bool& seen = *key == "rc" ? seen_rc : seen_off;
      if (seen) return fail(cbor::DecodeError{"duplicate field `" + *key + "`"});
      seen = true;
      field = *key == "rc" ? read_rc(in, rsp) : read_off(in, rsp);
    } else {
      // The unknown entry's value has to be consumed, or the next round would read it as a key.
      field = in.skip();
    }
    if (!field) return fail(field.error());
  }
}

}  // namespace

Result<UploadRsp, std::string> parse_upload_rsp(std::span<const std::uint8_t> body) {
  cbor::Reader in(body);
  auto rsp = read(in);
  if (!rsp) return fail(std::move(rsp.error().description));
  return *rsp;
}

}  // namespace kestrival::transport::ble_macos
