// A received notification through the SMP frame parser and the image-state reader, and the raw
// bytes through the reader as a body; any accepted slot list must also write as JSON.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "kestrival/protocol/smp.hpp"

namespace smp = kestrival::protocol::smp;

namespace {

void read_body(std::span<const std::uint8_t> body) {
  const auto response = smp::parse_image_state_rsp(body);
  if (!response) {
    if (display(response.error()).empty()) std::abort();
    return;
  }
  for (const auto& slot : response->images) {
    if (kestrival::json::to_text(slot).empty()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  if (const auto frame = smp::parse_smp_frame(input)) {
    if (frame->body.size() != frame->header.len || frame->header.op > 3) std::abort();
    read_body(frame->body);
  }
  read_body(input);
  return 0;
}
