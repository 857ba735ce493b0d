// The per-notification cost of the recording path and the cost of the post-upload image check.
//
// Every allocation in this program goes through the counting operator new, so the
// "allocs_per_frame" counter shows what one accept_resilient + decode_frame allocates.
// Goal: `allocs_per_frame` 0, as the packet path allocates nothing per frame; the image check
// has none.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "counting_new.hpp"
#include "goal.hpp"
#include "kestrival/lc3/decoder.hpp"
#include "kestrival/protocol/audio.hpp"
#include "kestrival/protocol/smp.hpp"
#include "kestrival/testkit/audio_packets.hpp"
#include "kestrival/testkit/lc3_tone.hpp"
#include "kestrival/testkit/mcuboot_image.hpp"

namespace {

using kestrival::lc3::Lc3Decoder;
using kestrival::protocol::audio::AudioStreamEvent;
using kestrival::protocol::audio::AudioStreamParser;

constexpr std::size_t kToneFrames = 200;
constexpr std::uint32_t kMaxGap = 15;

void BM_AcceptAndDecodeFrame(benchmark::State& state) {
  // Encoded before the timed loop, so the encoder's time and allocations stay out of the figures.
  const auto frames = kestrival::testkit::encode_lc3_frames(
      kestrival::testkit::sweep_signal(200, 3500, kToneFrames));
  AudioStreamParser parser;
  auto decoder = Lc3Decoder::new_kestrival();
  // The start packet opens session 7, the same number the frame packets below carry; the parser
  // must have taken it before the first frame arrives.
  if (!decoder || !parser.accept_resilient(kestrival::testkit::audio_start_packet(7), kMaxGap)) {
    state.SkipWithError("set-up failed");
    return;
  }
  // An 8-byte header and a 40-byte LC3 frame. The session number, 7, is in bytes 2 and 3, low byte
  // first; the sequence number goes into bytes 4 to 7 and the frame into the rest.
  std::uint8_t packet[48] = {1, 2, 7, 0};
  std::uint32_t seq = 0;
  // Read after the set-up, so that what the encoder, parser and decoder allocated until here is
  // not counted.
  const std::uint64_t allocations_before = kestrival::bench::thread_allocations();
  for (auto _ : state) {
    std::memcpy(packet + 4, &seq, sizeof seq);  // little-endian host
    // The tone repeats while the sequence number keeps rising: packet 200 carries frame 0 again,
    // with sequence number 200.
    std::memcpy(packet + 8, frames[seq % kToneFrames].data(), 40);
    auto event = parser.accept_resilient(packet, kMaxGap);
    auto pcm = decoder->decode_frame(std::get<AudioStreamEvent::Frame>(event->value).lc3);
    benchmark::DoNotOptimize(pcm);
    ++seq;
  }
  const double allocations =
      static_cast<double>(kestrival::bench::thread_allocations() - allocations_before);
  // An average, so a rare allocation shows as a small fraction: 3 in 1,000 frames give 0.003. The
  // goal below therefore tests the total, which a single allocation makes non-zero.
  state.counters["allocs_per_frame"] =
      benchmark::Counter(allocations / static_cast<double>(state.iterations()));
  kestrival::bench::report_goal(
      state, allocations == 0,
      fmt::format("{} allocations in {} frames (goal 0)", allocations, state.iterations()));
}
BENCHMARK(BM_AcceptAndDecodeFrame);

void BM_ImageHashCheck256KiB(benchmark::State& state) {
  using kestrival::testkit::McubootHash;
  const auto hash = static_cast<McubootHash>(state.range(0));
  constexpr std::size_t kImageBytes = 256 * 1024;
  // Sized so that the whole file, TLV areas included, is 256 KiB.
  const std::size_t tlv_bytes = 4 + 8 + 4 + 4 +
                                (hash == McubootHash::Sha256   ? 32
                                 : hash == McubootHash::Sha384 ? 48
                                                               : 64);
  // With SHA-256, tlv_bytes is 20 + 32 = 52, so the body gets 262144 - 512 - 52 = 261580 bytes. A
  // longer digest shortens the body, not the file.
  const auto image = kestrival::testkit::build_mcuboot_image(
      {.header_size = 0x200,
       .body = kestrival::testkit::pattern_bytes(kImageBytes - 0x200 - tlv_bytes, 1),
       .protected_tlvs = {{kestrival::testkit::kMcubootTlvSecurityCounter, {1, 0, 0, 0}}},
       .hash = hash});
  // The sum above is made by hand; if the image builder's layout changes, this stops the run
  // instead of timing another size under this name.
  if (image.bytes.size() != kImageBytes) throw std::logic_error("image is not 256 KiB");
  for (auto _ : state) {
    bool match = kestrival::protocol::smp::matches_mcuboot_image(image.bytes, image.hash);
    benchmark::DoNotOptimize(match);
  }
  // Counts the hashed bytes, not the whole file, so the rate is that of the hashed part.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.hashed_size));
}
BENCHMARK(BM_ImageHashCheck256KiB)
    ->ArgName("sha")
    ->Arg(static_cast<int>(kestrival::testkit::McubootHash::Sha256))
    ->Arg(static_cast<int>(kestrival::testkit::McubootHash::Sha384))
    ->Arg(static_cast<int>(kestrival::testkit::McubootHash::Sha512))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
