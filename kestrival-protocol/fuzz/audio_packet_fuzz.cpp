// Feeds a stream of packets to one parser: each packet is a length byte and that many bytes.
// Checks the parser's promises: a frame never skips more than max_gap, the window moves past
// every accepted frame, and an END of the open session always closes it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "kestrival/protocol/audio.hpp"

using kestrival::protocol::audio::AudioStreamEvent;
using kestrival::protocol::audio::AudioStreamParser;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void check(const AudioStreamParser& before, const AudioStreamParser& after,
           const AudioStreamEvent& event, std::uint32_t max_gap) {
  if (const auto* frame = std::get_if<AudioStreamEvent::Frame>(&event.value)) {
    require(frame->lost <= max_gap);
    require(frame->seq - frame->lost == before.expected_seq());
    require(after.expected_seq() == frame->seq + 1);
    require(after.active() && after.session() == frame->session);
  } else if (const auto* end = std::get_if<AudioStreamEvent::End>(&event.value)) {
    require(end->lost <= max_gap);
    require(!after.active());
  } else {
    require(after.active() && after.expected_seq() == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  if (input.empty()) return 0;
  const std::uint32_t max_gap = input[0] % 32;
  input = input.subspan(1);
  AudioStreamParser parser;
  while (!input.empty()) {
    const std::size_t len = std::min<std::size_t>(input[0] % 64, input.size() - 1);
    const auto packet = input.subspan(1, len);
    input = input.subspan(1 + len);
    const AudioStreamParser before = parser;
    const auto result = parser.accept_resilient(packet, max_gap);
    if (result) {
      check(before, parser, *result, max_gap);
    } else {
      require(!display(result.error()).empty());
    }
  }
  return 0;
}
