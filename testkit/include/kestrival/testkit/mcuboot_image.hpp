// MCUboot image files built in the test: a real 32-byte header padded to its header size, the
// body, a protected TLV area (covered by the image hash) and an unprotected TLV area holding
// the image hash TLV and any further TLVs.
//
//   [header | padding][body][protected TLV info + TLVs][unprotected TLV info + hash TLV + TLVs]
//   \_______________________ hashed range _____________/
//
// The format's constants and layout: kestrival/protocol/mcuboot.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrival::testkit {

// A protected TLV the boot loader reads (the image's security counter); only test images carry it.
inline constexpr std::uint16_t kMcubootTlvSecurityCounter = 0x50;

enum class McubootHash { Sha256, Sha384, Sha512 };

struct McubootTlv {
  std::uint16_t type = 0;
  std::vector<std::uint8_t> value{};
};

struct McubootImageOptions {
  std::uint16_t header_size = 0x200;
  std::vector<std::uint8_t> body{};
  std::vector<McubootTlv> protected_tlvs{};
  McubootHash hash = McubootHash::Sha256;
  std::vector<McubootTlv> unprotected_tlvs{};  // written after the hash TLV
  std::uint8_t version_major = 1;
  std::uint8_t version_minor = 2;
  std::uint16_t version_revision = 3;
  std::uint32_t version_build = 0;
};

struct McubootImage {
  std::vector<std::uint8_t> bytes;
  std::size_t hashed_size = 0;     // header size + body size + protected TLV area size
  std::vector<std::uint8_t> hash;  // the image hash, as the hash TLV holds it
};

[[nodiscard]] McubootImage build_mcuboot_image(const McubootImageOptions& options);

// The digest of `range` by the hash kind's algorithm.
[[nodiscard]] std::vector<std::uint8_t> mcuboot_digest(McubootHash kind,
                                                       std::span<const std::uint8_t> range);

// `count` bytes of a fixed pseudo-random pattern, different for each seed.
[[nodiscard]] std::vector<std::uint8_t> pattern_bytes(std::size_t count, std::uint32_t seed);

}  // namespace kestrival::testkit
