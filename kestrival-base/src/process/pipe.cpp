#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "kestrival/base/sync/select.hpp"
#include "process/internal.hpp"

namespace kestrival::process {

namespace detail {

int set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  return 0;
}

}  // namespace detail

Pipe::Pipe(Pipe&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Pipe::~Pipe() {
  close();
}

void Pipe::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<void, ProcessError> Pipe::write_all(const sync::Context& ctx,
                                           std::span<const std::uint8_t> bytes) {
  // A reader that never reads (or a process that holds the pipe and does nothing) must not hold
  // the writer forever: writes never block, the wait for room happens in select.
  if (int err = detail::set_nonblocking(fd_)) return fail(detail::os_error(err));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN) {
      auto ready = sync::select(ctx, sync::Writable{fd_});
      if (!ready) return fail(detail::select_failed(ready.error()));
    } else if (errno != EINTR) {
      return fail(detail::os_error(errno));
    }
  }
  return {};
}

Result<void, ProcessError> Pipe::write_all(const sync::Context& ctx, std::string_view text) {
  return write_all(ctx, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

LineReader::LineReader(Pipe pipe, std::size_t max_line_bytes)
    : pipe_(std::move(pipe)), max_line_bytes_(max_line_bytes) {
  // Reads must never block: the wait happens in select, where stop and deadline are seen.
  // A descriptor that refuses is a closed one, and its reads fail with EBADF.
  if (pipe_.is_open()) (void)detail::set_nonblocking(pipe_.fd());
}

Result<std::optional<std::string>, ProcessError> LineReader::read_line(const sync::Context& ctx) {
  const ProcessError too_long{ProcessError::Kind::LineTooLong, 0, max_line_bytes_};
  std::size_t scanned = 0;
  for (;;) {
    if (too_long_) return fail(too_long);
    std::size_t newline = buffer_.find('\n', scanned);
    if (newline != std::string::npos && newline <= max_line_bytes_) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    if (std::min(newline, buffer_.size()) > max_line_bytes_) {
      too_long_ = true;
      buffer_.clear();
      continue;
    }
    scanned = buffer_.size();
    if (at_end_) {
      if (buffer_.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::exchange(buffer_, {}));
    }
    char chunk[8192];
    ssize_t n = ::read(pipe_.fd(), chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      at_end_ = true;
    } else if (errno == EAGAIN) {
      auto ready = sync::select(ctx, sync::Readable{pipe_.fd()});
      if (!ready) return fail(detail::select_failed(ready.error()));
    } else if (errno != EINTR) {
      return fail(detail::os_error(errno));
    }
  }
}

}  // namespace kestrival::process
