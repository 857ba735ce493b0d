/*
 * Judges from a list of image slots whether the device runs an expected firmware image, and picks
 * the version to report. Both functions only read the list and keep no state, so they can be
 * repeated on each new readout.
 */
#include "kestrival/transport/boot_verification.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kestrival/base/text.hpp"

namespace kestrival::transport {
namespace {

using protocol::smp::ImageSlotInfo;

constexpr std::string_view kNotYetConfirmed = "目标镜像尚未成为已确认的活动镜像";

// Lengths must agree too: the first 16 bytes of a 32-byte hash do not match it.
bool holds(const ImageSlotInfo& slot, std::span<const std::uint8_t> hash) {
  return std::equal(slot.hash.begin(), slot.hash.end(), hash.begin(), hash.end());
}

}  // namespace

Result<void, TransportError> verify_boot(std::span<const ImageSlotInfo> slots,
                                         std::span<const std::uint8_t> expected_hash) {
  // An active slot without a hash is passed over, which ends as pending rather than as a rollback.
  const auto active = std::find_if(slots.begin(), slots.end(), [](const ImageSlotInfo& s) {
    return s.active && !s.hash.empty();
  });
  if (active == slots.end()) {
    return fail(TransportError::firmware_pending("未读到活动镜像的哈希"));
  }
  if (holds(*active, expected_hash)) {
    if (active->confirmed) return {};
    return fail(TransportError::firmware_pending(std::string(kNotYetConfirmed)));
  }
  const auto waiting = std::find_if(
      slots.begin(), slots.end(), [&](const ImageSlotInfo& s) { return holds(s, expected_hash); });
  // Rollback needs three signs: another image is active and confirmed, the expected one still sits
  // in a slot, and that slot is not marked pending. If it is pending or in no slot, the answer
  // stays pending.
  if (active->confirmed && waiting != slots.end() && !waiting->pending) {
    return fail(TransportError::firmware_rolled_back(
        fmt::format("设备运行此前的已确认镜像 {}", active->version)));
  }
  return fail(TransportError::firmware_pending(std::string(kNotYetConfirmed)));
}

std::optional<std::string> active_slot_version(std::span<const ImageSlotInfo> slots) {
  auto record =
      std::find_if(slots.begin(), slots.end(), [](const ImageSlotInfo& s) { return s.active; });
  // Slot 0 stands in only when no slot is active; an active slot with a blank version gives
  // nullopt. Trimming serves the test alone, and the version is returned as stored.
  if (record == slots.end()) {
    record = std::find_if(slots.begin(), slots.end(),
                          [](const ImageSlotInfo& s) { return s.slot == 0; });
  }
  if (record == slots.end() || text::trim(record->version).empty()) return std::nullopt;
  return record->version;
}

}  // namespace kestrival::transport
