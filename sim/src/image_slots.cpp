#include "kestrival/sim/image_slots.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kestrival/base/crypto.hpp"
#include "kestrival/protocol/byte_reader.hpp"
#include "kestrival/protocol/mcuboot.hpp"

namespace kestrival::sim {
namespace {

namespace mcuboot = protocol::mcuboot;

template <std::size_t N>
Bytes bytes_of(const std::array<std::uint8_t, N>& digest) {
  return Bytes(digest.begin(), digest.end());
}

std::optional<Bytes> digest_for(std::uint16_t tlv_type, std::span<const std::uint8_t> range) {
  switch (tlv_type) {
    case mcuboot::kTlvSha256:
      return bytes_of(crypto::sha256(range));
    case mcuboot::kTlvSha384:
      return bytes_of(crypto::sha384(range));
    case mcuboot::kTlvSha512:
      return bytes_of(crypto::sha512(range));
    default:
      return std::nullopt;
  }
}

// The hash TLV of the unprotected area at the start of `area`: (type, value).
std::optional<std::pair<std::uint16_t, Bytes>> hash_tlv(std::span<const std::uint8_t> area) {
  protocol::ByteReader in(area);
  if (in.u16le() != mcuboot::kTlvInfoMagic) return std::nullopt;
  const std::uint16_t total = in.u16le();
  if (in.overrun() || total < 4 || total > area.size()) return std::nullopt;
  protocol::ByteReader tlvs(area.subspan(4, total - 4));
  while (tlvs.remaining() >= 4) {
    const std::uint16_t type = tlvs.u16le();
    const auto value = tlvs.take(tlvs.u16le());
    if (tlvs.overrun()) return std::nullopt;
    if (type == mcuboot::kTlvSha256 || type == mcuboot::kTlvSha384 || type == mcuboot::kTlvSha512)
      return std::pair{type, Bytes(value.begin(), value.end())};
  }
  return std::nullopt;
}

std::string version_text(const mcuboot::ImageHeader& header) {
  const unsigned major = header.version_major;
  const unsigned minor = header.version_minor;
  const unsigned revision = header.version_revision;
  if (header.version_build == 0) return fmt::format("{}.{}.{}", major, minor, revision);
  return fmt::format("{}.{}.{}.{}", major, minor, revision, header.version_build);
}

}  // namespace

std::optional<SlotImage> read_mcuboot_image(std::span<const std::uint8_t> image) {
  const auto header = mcuboot::read_image_header(image);
  if (!header) return std::nullopt;
  const auto hashed = static_cast<std::size_t>(header->hashed_size());
  auto tlv = hash_tlv(image.subspan(hashed));
  if (!tlv) return std::nullopt;
  auto digest = digest_for(tlv->first, image.first(hashed));
  if (!digest || *digest != tlv->second) return std::nullopt;
  return SlotImage{std::move(*digest), version_text(*header)};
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
