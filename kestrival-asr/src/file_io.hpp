// The installers' small file operations, with their failures as AsrError::Io.
#pragma once

#include <cstddef>

#include "kestrival/asr/error.hpp"
#include "kestrival/base/result.hpp"

namespace kestrival::asr {

// AsrError::Io for an errno value.
AsrError os_io(int code);

// Writes all `n` bytes to `fd`, retrying after interruptions.
[[nodiscard]] Result<void, AsrError> write_fully(int fd, const char* data, std::size_t n);

}  // namespace kestrival::asr
