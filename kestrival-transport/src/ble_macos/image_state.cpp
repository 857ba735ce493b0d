/*
 * Reads the mouse's firmware slot list over SMP, on a link the caller already holds or on one
 * opened just for this. The upload uses the first way before it marks a slot and the second for
 * each read-back after the reset. Refused and unreadable answers both come back as protocol
 * mismatches.
 */
#include <fmt/format.h>

#include "kestrival/transport/ble_macos/firmware_upload.hpp"
#include "kestrival/transport/gatt_identifiers.hpp"
#include "slot_list.hpp"
#include "texts.hpp"

namespace kestrival::transport::ble_macos {

namespace smp = protocol::smp;

TransportError build_failure(const smp::SmpError& error) {
  return TransportError::protocol_mismatch(smp::display(error));
}

Result<std::vector<smp::ImageSlotInfo>, TransportError> read_slot_list(const sync::Context& ctx,
                                                                       SmpLink& link,
                                                                       std::uint8_t seq,
                                                                       const Timings& timings) {
  auto request = smp::build_image_list_req(seq);
  if (!request) return fail(build_failure(request.error()));
  auto answer = smp_send_and_recv(ctx, link.client, link.stream, std::move(*request), seq, timings);
  if (!answer) return fail(std::move(answer.error()));
  auto state = smp::parse_image_state_rsp(answer->body);
  if (!state) {
    return fail(TransportError::protocol_mismatch(
        fmt::format(texts::kSlotListUnreadable, smp::display(state.error()))));
  }
  // An answer can parse and still be a refusal, so rc is checked before the images are used.
  if (state->rc != 0) {
    return fail(
        TransportError::protocol_mismatch(fmt::format(texts::kSlotStateRefused, state->rc)));
  }
  return std::move(state->images);
}

Result<ImageState, TransportError> read_ble_image_state(const sync::Context& ctx,
                                                        const std::optional<std::string>& target,
                                                        const Timings& timings) {
  auto link = open_smp_link(ctx, target, timings);
  if (!link) return fail(std::move(link.error()));
  // A link just opened starts its numbering at 1.
  auto slots = read_slot_list(ctx, *link, 1, timings);
  // On this path the client's destructor queues the disconnect; on success the lines below wait
  // for the mouse to be released, within their limits.
  if (!slots) return fail(std::move(slots.error()));
  link->client.unsubscribe(ctx, SMP_CHAR_UUID);
  link->client.disconnect(ctx);
  // The id tells the caller which device answered; the upload compares it with the mouse it
  // updated.
  return ImageState{crypto::format_hyphenated(link->device.id), std::move(*slots)};
}

}  // namespace kestrival::transport::ble_macos
