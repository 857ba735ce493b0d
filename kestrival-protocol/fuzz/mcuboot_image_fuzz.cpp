// The image check on any file: the first byte picks the slot hash's length (32, 48, 64 or
// another), the rest is the file. It must answer, never read past the file.
#include <cstdint>
#include <span>
#include <vector>

#include "kestrival/protocol/smp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  if (input.empty()) return 0;
  static constexpr std::size_t kLengths[] = {32, 48, 64, 20};
  const std::vector<std::uint8_t> slot_hash(kLengths[input[0] % 4], input[0]);
  (void)kestrival::protocol::smp::matches_mcuboot_image(input.subspan(1), slot_hash);
  return 0;
}
