#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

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

// Reads both streams at once until both have ended, so that a child filling one pipe while the
// parent waits on the other can never deadlock. The pidfd turns readable when the child exits;
// from then on only kExitGrace is left, as whatever holds the pipes open now is not the child.
// (A closed pipe's fd of -1 is never ready: poll skips it.)
Result<void, ProcessError> drain_both(const sync::Context& ctx, int pidfd, Drain& a, Drain& b) {
  for (Drain* d : {&a, &b}) {
    if (d->pipe.is_open()) {
      if (int err = detail::set_nonblocking(d->pipe.fd())) return fail(detail::os_error(err));
    }
  }
  std::optional<sync::Context> grace;
  while (a.pipe.is_open() || b.pipe.is_open()) {
    const sync::Context& scope = grace ? *grace : ctx;
    const int exit_fd = grace ? -1 : pidfd;
    auto ready = sync::select(scope, sync::Readable{a.pipe.fd()}, sync::Readable{b.pipe.fd()},
                              sync::Readable{exit_fd});
    if (!ready && ready.error().kind == sync::SelectError::Kind::NoWakeup) {
      return fail(detail::select_failed(ready.error()));
    }
    if (!ready && grace) return {};  // grace over: what was read is what the child wrote
    if (!ready) return fail(detail::timed_out());
    if (*ready == 2) grace.emplace(ctx.child(kExitGrace));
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
  auto drained = drain_both(ctx, pidfd_, out, err);
  if (!drained) return fail(drained.error());
  auto status = wait(ctx);
  if (!status) return fail(status.error());
  output.status = *status;
  return output;
}

}  // namespace kestrival::process
