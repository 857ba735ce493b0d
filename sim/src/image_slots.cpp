#include "kestrival/sim/image_slots.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kestrival/base/crypto.hpp"
#include "kestrival/protocol/byte_reader.hpp"

namespace kestrival::sim {
namespace {

constexpr std::uint32_t kImageMagic = 0x96F3B83D;
constexpr std::uint16_t kUnprotectedMagic = 0x6907;

template <std::size_t N>
Bytes bytes_of(const std::array<std::uint8_t, N>& digest) {
  return Bytes(digest.begin(), digest.end());
}

std::optional<Bytes> digest_for(std::uint16_t tlv_type, std::span<const std::uint8_t> range) {
  switch (tlv_type) {
    case 0x10:
      return bytes_of(crypto::sha256(range));
    case 0x11:
      return bytes_of(crypto::sha384(range));
    case 0x12:
      return bytes_of(crypto::sha512(range));
    default:
      return std::nullopt;
  }
}

// The hash TLV of the unprotected area at the start of `area`: (type, value).
std::optional<std::pair<std::uint16_t, Bytes>> hash_tlv(std::span<const std::uint8_t> area) {
  protocol::ByteReader in(area);
  if (in.u16le() != kUnprotectedMagic) return std::nullopt;
  const std::uint16_t total = in.u16le();
  if (in.overrun() || total < 4 || total > area.size()) return std::nullopt;
  protocol::ByteReader tlvs(area.subspan(4, total - 4));
  while (tlvs.remaining() >= 4) {
    const std::uint16_t type = tlvs.u16le();
    const auto value = tlvs.take(tlvs.u16le());
    if (tlvs.overrun()) return std::nullopt;
    if (type >= 0x10 && type <= 0x12) return std::pair{type, Bytes(value.begin(), value.end())};
  }
  return std::nullopt;
}

std::string version_text(std::span<const std::uint8_t> field) {
  protocol::ByteReader in(field);
  const unsigned major = in.u8();
  const unsigned minor = in.u8();
  const unsigned revision = in.u16le();
  const std::uint32_t build = in.u32le();
  if (build == 0) return fmt::format("{}.{}.{}", major, minor, revision);
  return fmt::format("{}.{}.{}.{}", major, minor, revision, build);
}

}  // namespace

std::optional<SlotImage> read_mcuboot_image(std::span<const std::uint8_t> image) {
  protocol::ByteReader in(image);
  const std::uint32_t magic = in.u32le();
  (void)in.u32le();  // load address
  const std::uint64_t header = in.u16le();
  const std::uint64_t protected_size = in.u16le();
  const std::uint64_t body = in.u32le();
  (void)in.u32le();  // flags
  const auto version = in.take(8);
  const std::uint64_t hashed = header + body + protected_size;
  if (in.overrun() || magic != kImageMagic || hashed > image.size()) return std::nullopt;
  const auto range = image.first(hashed);
  auto tlv = hash_tlv(image.subspan(hashed));
  if (!tlv) return std::nullopt;
  auto digest = digest_for(tlv->first, range);
  if (!digest || *digest != tlv->second) return std::nullopt;
  return SlotImage{std::move(*digest), version_text(version)};
}

std::vector<SlotRecord> ImageSlots::records() const {
  const bool testing = !confirmed_;  // the running image is a test image
  std::vector<SlotRecord> out;
  out.push_back({.slot = 0,
                 .version = primary_.version,
                 .hash = primary_.hash,
                 .bootable = true,
                 .confirmed = confirmed_,
                 .active = true});
  if (secondary_) {
    out.push_back({.slot = 1,
                   .version = secondary_->version,
                   .hash = secondary_->hash,
                   .bootable = true,
                   .pending = pending_,
                   .confirmed = testing});
  }
  return out;
}

void ImageSlots::erase_secondary() {
  secondary_.reset();
  pending_ = false;
}

void ImageSlots::write_secondary(std::optional<SlotImage> image) {
  secondary_ = std::move(image);
  pending_ = false;
}

bool ImageSlots::mark_test(std::span<const std::uint8_t> hash) {
  if (!secondary_ ||
      !std::equal(hash.begin(), hash.end(), secondary_->hash.begin(), secondary_->hash.end())) {
    return false;
  }
  pending_ = true;
  return true;
}

ImageSlots::Boot ImageSlots::next_boot(bool signature_valid) const {
  if (pending_ && secondary_) return signature_valid ? Boot::TestSwap : Boot::RejectedImage;
  if (!confirmed_ && secondary_) return Boot::Revert;
  return Boot::Plain;
}

ImageSlots::Boot ImageSlots::boot(bool signature_valid) {
  const Boot kind = next_boot(signature_valid);
  switch (kind) {
    case Boot::Plain:
      break;
    case Boot::TestSwap:
      std::swap(primary_, *secondary_);
      pending_ = false;
      confirmed_ = false;
      break;
    case Boot::RejectedImage:
      erase_secondary();
      break;
    case Boot::Revert:
      std::swap(primary_, *secondary_);
      confirmed_ = true;
      break;
  }
  return kind;
}

}  // namespace kestrival::sim
