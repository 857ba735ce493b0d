/*
 * Builds binary packets from an 8-byte header and a payload, writing the multi-byte header fields
 * low byte first whatever the host's byte order.
 */
#include "kestrival/testkit/audio_packets.hpp"

#include <algorithm>

namespace kestrival::testkit {
namespace {

constexpr std::size_t kHeaderBytes = 8;

}  // namespace

std::vector<std::uint8_t> audio_packet(std::uint8_t type, std::uint16_t session, std::uint32_t seq,
                                       std::span<const std::uint8_t> payload) {
  // Sized up front: growing an 8-byte vector by the payload trips GCC 12's bounds warning.
  std::vector<std::uint8_t> out(kHeaderBytes + payload.size());
  out[0] = 1;
  out[1] = type;
  // Session 0x1234 puts 0x34 at offset 2 and 0x12 at offset 3.
  for (std::size_t i = 0; i < 2; ++i)
    out[2 + i] = static_cast<std::uint8_t>(session >> (8 * i));
  for (std::size_t i = 0; i < 4; ++i)
    out[4 + i] = static_cast<std::uint8_t>(seq >> (8 * i));
  std::copy(payload.begin(), payload.end(), out.begin() + kHeaderBytes);
  return out;
}

std::vector<std::uint8_t> audio_start_packet(std::uint16_t session,
                                             std::optional<std::uint8_t> trigger) {
  std::vector<std::uint8_t> payload{0x01, 0x01, 0x80, 0x3E, 0x10, 0x27, 0x28, 0x00};
  // The trigger is an optional ninth payload byte: the packet has 16 bytes without it and 17 with
  // it.
  if (trigger) payload.push_back(*trigger);
  return audio_packet(kAudioStart, session, 0, payload);
}

}  // namespace kestrival::testkit
