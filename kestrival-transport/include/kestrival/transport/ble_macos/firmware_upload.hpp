// The firmware upload over SMP and the image-state read it ends with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/protocol/smp.hpp"
#include "kestrival/transport/ota_progress.hpp"
#include "kestrival/transport/timings.hpp"
#include "kestrival/transport/transport_error.hpp"

namespace kestrival::transport::ble_macos {

struct ImageState {
  std::string id;  // the mouse's identifier, hyphenated lower case
  std::vector<protocol::smp::ImageSlotInfo> slots;
};

// Connects with a client of its own, reads the slot list (sequence number 1), unsubscribes and
// disconnects. No overall limit: callers bound it with ctx's deadline.
[[nodiscard]] Result<ImageState, TransportError> read_ble_image_state(
    const sync::Context& ctx, const std::optional<std::string>& target, const Timings& timings);

// The answer to one upload request.
struct UploadRsp {
  std::int32_t rc = 0;
  std::uint64_t off = 0;
  friend bool operator==(const UploadRsp&, const UploadRsp&) = default;
};
// A CBOR map; "rc" and "off" default to 0, other keys are skipped. The error is the reader's
// description.
[[nodiscard]] Result<UploadRsp, std::string> parse_upload_rsp(std::span<const std::uint8_t> body);

// Most upload answers in a row that may fail to pass the highest offset acknowledged before, in
// an upload of an image of `image_len` bytes (room for a mouse that asks for the whole image
// again). An answer that passes it, however little, starts the count again.
[[nodiscard]] std::size_t upload_regression_limit(std::size_t image_len);

// Uploads `image` into slot 1, marks it for a test boot, resets the mouse and reads the slots
// back until the new image runs confirmed: the slot list read back, or why not. `progress` is
// called inline at each stage. The whole run ends within timings.firmware_total.
[[nodiscard]] Result<std::vector<protocol::smp::ImageSlotInfo>, TransportError> run_ble_smp_ota(
    const sync::Context& ctx, std::span<const std::uint8_t> image,
    const std::optional<std::string>& target, OtaProgressCallback& progress,
    const Timings& timings);

}  // namespace kestrival::transport::ble_macos
