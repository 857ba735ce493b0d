#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "kestrival/base/sync/select.hpp"
#include "process/internal.hpp"

namespace kestrival::process {

Child::Child(pid_t pid, int pidfd, bool kill_on_drop, Pipe in, Pipe out, Pipe err)
    : pid_(pid),
      pidfd_(pidfd),
      kill_on_drop_(kill_on_drop),
      stdin_(std::move(in)),
      stdout_(std::move(out)),
      stderr_(std::move(err)) {}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      kill_on_drop_(other.kill_on_drop_),
      status_(other.status_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child gone(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    kill_on_drop_ = other.kill_on_drop_;
    status_ = other.status_;
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() {
  if (pidfd_ < 0) return;
  if (!status_ && kill_on_drop_) {
    // The whole group, so that nothing the child started runs on as an orphan; the child alone
    // where the kernel cannot signal a group through a pidfd.
    if (detail::pidfd_kill_group(pidfd_) != 0) (void)detail::pidfd_send_sigkill(pidfd_);
  }
  auto now = reap(false);
  if (!now) return;  // gone already: reap() has closed the pidfd
  if (*now) {
    ::close(std::exchange(pidfd_, -1));
    return;
  }
  if (detail::hand_to_reaper(pidfd_)) {
    pidfd_ = -1;
    return;
  }
  // No reaper thread could start. A killed child ends at once, so wait for it here; one left
  // running keeps its zombie until this process ends.
  if (kill_on_drop_) (void)reap(true);
  if (pidfd_ >= 0) ::close(std::exchange(pidfd_, -1));
}

Pipe Child::take_stdin() {
  return std::move(stdin_);
}
Pipe Child::take_stdout() {
  return std::move(stdout_);
}
Pipe Child::take_stderr() {
  return std::move(stderr_);
}

Result<void, ProcessError> Child::kill() {
  if (status_) return {};
  if (pidfd_ < 0) return fail(detail::os_error(ESRCH));  // reaped elsewhere: nothing to signal
  if (detail::pidfd_send_sigkill(pidfd_) != 0) return fail(detail::os_error(errno));
  return {};
}

Result<void, ProcessError> Child::kill_group() {
  if (pidfd_ < 0) return fail(detail::os_error(ESRCH));
  if (detail::pidfd_kill_group(pidfd_) != 0) return fail(detail::os_error(errno));
  return {};
}

Result<std::optional<ExitStatus>, ProcessError> Child::reap(bool block) {
  if (status_) return status_;
  if (pidfd_ < 0) return fail(detail::os_error(ECHILD));  // reaped elsewhere earlier
  siginfo_t info{};
  int options = WEXITED | (block ? 0 : WNOHANG);
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, options) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(std::exchange(pidfd_, -1));
    return fail(detail::os_error(err));
  }
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  status_ = status;
  // The pidfd stays open until the handle goes: through it kill_group() still reaches what the
  // child left running, and nothing else.
  return status_;
}

Result<std::optional<ExitStatus>, ProcessError> Child::try_wait() {
  return reap(false);
}

Result<ExitStatus, ProcessError> Child::wait(const sync::Context& ctx) {
  for (;;) {
    auto now = reap(false);
    if (!now) return fail(now.error());
    if (*now) return **now;
    // A pidfd turns readable when its process exits.
    auto exited = sync::select(ctx, sync::Readable{pidfd_});
    if (!exited) return fail(detail::select_failed(exited.error()));
  }
}

}  // namespace kestrival::process
