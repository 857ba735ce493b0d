/*
 * Reports system call failures as AsrError and writes whole buffers to a descriptor.
 */
#include "file_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kestrival::asr {

AsrError os_io(int code) {
  return AsrError::io_error(std::error_code(code, std::system_category()));
}

Result<void, AsrError> write_fully(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t wrote = ::write(fd, data, n);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return fail(os_io(errno));
    // write() may accept only part: after 4 of 10 bytes, the next round starts at data + 4 with n
    // = 6.
    data += wrote;
    n -= static_cast<std::size_t>(wrote);
  }
  return {};
}

}  // namespace kestrival::asr
