// Pieces shared by the process sources.
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kestrival/base/process.hpp"
#include "kestrival/base/sync/errors.hpp"

namespace kestrival::process::detail {

[[nodiscard]] inline ProcessError os_error(int os_code) {
  return ProcessError{ProcessError::Kind::Os, os_code, 0};
}

[[nodiscard]] inline ProcessError timed_out() {
  return ProcessError{ProcessError::Kind::TimedOut, 0, 0};
}

// A select over descriptors that picked none: its deadline passed, or the thread could not wait.
[[nodiscard]] inline ProcessError select_failed(const sync::SelectError& error) {
  if (error.kind == sync::SelectError::Kind::TimedOut) return timed_out();
  return os_error(error.cause.value());
}

// Through syscall(2): glibc 2.36's <sys/pidfd.h> declares these without C linkage for C++.
[[nodiscard]] inline int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
[[nodiscard]] inline int pidfd_send_sigkill(int pidfd) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
}
// SIGKILL to the process group led by the pidfd's process. The group is found through the
// pidfd's own process record, so it reaches only that group, even once the leader is reaped.
[[nodiscard]] inline int pidfd_kill_group(int pidfd) {
  constexpr unsigned int signal_process_group = 4;  // PIDFD_SIGNAL_PROCESS_GROUP, Linux 6.9
  return static_cast<int>(
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, signal_process_group));
}

// Makes reads of `fd` return EAGAIN instead of blocking; an errno on failure.
[[nodiscard]] int set_nonblocking(int fd);

// Takes ownership of the pidfd of a child nobody will wait for, and reaps the child once it has
// exited, on a background thread. False when that thread cannot start (the process is out of
// threads or descriptors): the pidfd stays the caller's.
[[nodiscard]] bool hand_to_reaper(int pidfd);

// A child to fork with a parent-death signal: every pointer stays valid until spawn_tied returns.
struct TiedChild {
  struct Stream {
    int target;  // 0, 1 or 2
    Stdio mode;
    int child_fd;  // the pipe's child end for Stdio::Pipe
  };
  const char* program;
  char* const* argv;
  char* const* envp;
  Stream streams[3];
  const char* dir;  // none: nullptr
};

// Starts the child from the process's lifeline thread; it is killed (SIGKILL) when this process
// ends, and does not start at all when the process is already gone. The errno of the failing
// step (the exec's included), or 0 with `pid` set.
[[nodiscard]] int spawn_tied(const TiedChild& plan, pid_t& pid);

}  // namespace kestrival::process::detail
