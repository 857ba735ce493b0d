#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kestrival/base/sync/select.hpp"
#include "process/internal.hpp"

namespace kestrival::process {

namespace {

// One output stream being drained into a bounded buffer.
struct Drain {
  Pipe pipe;
  std::string* bytes;
  bool* truncated;
  std::size_t limit;

  // Reads what is there now; closes the pipe at its end. An errno on failure.
  int read_available() {
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(pipe.fd(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN ? 0 : errno;
      if (n == 0) {
        pipe.close();
        return 0;
      }
      std::size_t keep = std::min(static_cast<std::size_t>(n), limit - bytes->size());
      bytes->append(chunk, keep);
      if (keep < static_cast<std::size_t>(n)) *truncated = true;
    }
  }
};

// Waits until one of the open pipes is readable; false at the deadline.
bool wait_readable(const sync::Context& ctx, Drain& a, Drain& b) {
  if (a.pipe.is_open() && b.pipe.is_open()) {
    return sync::select(ctx, sync::Readable{a.pipe.fd()}, sync::Readable{b.pipe.fd()}).has_value();
  }
  Drain& open = a.pipe.is_open() ? a : b;
  return sync::select(ctx, sync::Readable{open.pipe.fd()}).has_value();
}

// Reads both streams at once until both have ended, so that a child filling one pipe while the
// parent waits on the other can never deadlock.
Result<void, ProcessError> drain_both(const sync::Context& ctx, Drain& a, Drain& b) {
  for (Drain* d : {&a, &b}) {
    if (d->pipe.is_open()) {
      if (int err = detail::set_nonblocking(d->pipe.fd())) return fail(detail::os_error(err));
    }
  }
  while (a.pipe.is_open() || b.pipe.is_open()) {
    if (!wait_readable(ctx, a, b)) return fail(detail::timed_out());
    for (Drain* d : {&a, &b}) {
      if (!d->pipe.is_open()) continue;
      if (int err = d->read_available()) return fail(detail::os_error(err));
    }
  }
  return {};
}

}  // namespace

Result<Output, ProcessError> Child::wait_with_output(const sync::Context& ctx,
                                                     std::size_t max_bytes_per_stream) {
  stdin_.close();
  Output output;
  Drain out{take_stdout(), &output.stdout_bytes, &output.stdout_truncated, max_bytes_per_stream};
  Drain err{take_stderr(), &output.stderr_bytes, &output.stderr_truncated, max_bytes_per_stream};
  auto drained = drain_both(ctx, out, err);
  if (!drained) return fail(drained.error());
  auto status = wait(ctx);
  if (!status) return fail(status.error());
  output.status = *status;
  return output;
}

}  // namespace kestrival::process
