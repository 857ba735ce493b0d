// The working folder of one install (fs::ScratchDir), and the digest form the installs accept.
#pragma once

#include <string_view>

#include "kestrival/base/scratch_dir.hpp"

namespace kestrival::asr {

using fs::ScratchDir;

// 64 lower-case hexadecimal characters: a digest that can be compared at all.
bool is_sha256_hex(std::string_view text);

}  // namespace kestrival::asr
