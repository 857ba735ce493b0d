// Which voice key a recording is held with: the START's trigger byte, which the packet parser
// accepts only as 0 or 1.
#pragma once

#include <cstdint>

namespace kestrival::core::engine {

enum class Trigger : std::uint8_t {
  Dictation = 0,   // SW1
  VoiceMacro = 1,  // SW2
};

}  // namespace kestrival::core::engine
