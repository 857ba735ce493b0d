// Audio stream packets as the mouse sends them: an 8-byte little-endian header (version 1, type,
// session, seq) and the payload.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrival::testkit {

inline constexpr std::uint8_t kAudioStart = 1;
inline constexpr std::uint8_t kAudioFrame = 2;
inline constexpr std::uint8_t kAudioEnd = 3;

[[nodiscard]] std::vector<std::uint8_t> audio_packet(std::uint8_t type, std::uint16_t session,
                                                     std::uint32_t seq,
                                                     std::span<const std::uint8_t> payload = {});

// A START with the supported descriptor (01 01 80 3E 10 27 28 00) and, when given, the trigger.
[[nodiscard]] std::vector<std::uint8_t> audio_start_packet(
    std::uint16_t session, std::optional<std::uint8_t> trigger = std::nullopt);

}  // namespace kestrival::testkit
