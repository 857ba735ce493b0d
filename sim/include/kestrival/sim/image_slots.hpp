// The mouse's two image slots of image 0 and its boot loader's test swap, as pure state.
//
// An image is read as the client checks it (kestrival/protocol/mcuboot.hpp): its header, then
// the hash TLV of the unprotected TLV area behind the hashed range, which must match that range.
//
// Reported flags (MCUmgr's view):
//   normal                      slot 0 active confirmed bootable; slot 1 bootable
//   marked for test             slot 1 pending
//   test image running          slot 0 (new) active, not confirmed; slot 1 (old) confirmed
//   test image confirmed        slot 0 (new) active confirmed; slot 1 (old) no flag
//   reverted                    slot 0 (old) active confirmed; slot 1 (new) no flag
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrival::sim {

using Bytes = std::vector<std::uint8_t>;

struct SlotImage {
  Bytes hash;
  std::string version;
};

// One slot as the image state answer lists it.
struct SlotRecord {
  std::uint32_t slot = 0;
  std::string version;
  Bytes hash;
  bool bootable = false;
  bool pending = false;
  bool confirmed = false;
  bool active = false;
  bool operator==(const SlotRecord&) const = default;
};

// The hash and version of an MCUboot image file, or none when its header is not usable or its
// hash TLV does not match its own hashed range.
[[nodiscard]] std::optional<SlotImage> read_mcuboot_image(std::span<const std::uint8_t> image);

class ImageSlots {
 public:
  explicit ImageSlots(SlotImage running) : primary_(std::move(running)) {}

  std::vector<SlotRecord> records() const;
  bool running_confirmed() const { return confirmed_; }

  void erase_secondary();
  void write_secondary(std::optional<SlotImage> image);
  // False when no secondary image holds `hash`.
  bool mark_test(std::span<const std::uint8_t> hash);
  void confirm_running() { confirmed_ = true; }

  enum class Boot {
    Plain,          // the running image boots again
    TestSwap,       // the marked image now runs, unconfirmed
    RejectedImage,  // the marked image failed its signature check and was erased
    Revert,         // the unconfirmed image was swapped back out
  };
  // What the boot loader does at a boot; `signature_valid` is the check of a marked image.
  Boot boot(bool signature_valid);
  // The boot that boot() would do, without doing it.
  Boot next_boot(bool signature_valid) const;

 private:
  SlotImage primary_;
  std::optional<SlotImage> secondary_;
  bool pending_ = false;
  bool confirmed_ = true;
};

}  // namespace kestrival::sim
