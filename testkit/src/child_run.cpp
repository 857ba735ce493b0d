/*
 * Runs a program in a forked child and gathers its stdout and stderr through two pipes until both
 * end or the time limit passes. The child is then reaped, after a SIGKILL if a pipe was still
 * open. The status is filled in only when both pipes reached their end.
 */
#include "kestrival/testkit/child_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrival::testkit {

ChildRun run_child(const ChildSpec& spec) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  std::vector<char*> argv;
  for (const auto& arg : spec.argv)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    for (const auto& [name, value] : spec.env)
      ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ChildRun run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  const auto until = std::chrono::steady_clock::now() + spec.limit;
  int open = pid > 0 ? 2 : 0;
  while (open > 0 && std::chrono::steady_clock::now() < until) {
    // Waiting at most a second at a time bounds how late the limit is noticed.
    if (::poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
      if (got <= 0) {
        // poll ignores negative descriptors, so an ended pipe no longer wakes the loop.
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? run.out : run.err).append(chunk, static_cast<std::size_t>(got));
    }
    if (spec.on_output) spec.on_output(pid, run);
  }
  ::close(out[0]);
  ::close(err[0]);
  if (pid <= 0) return run;
  if (open > 0) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit with 3 gives 3; death by SIGSEGV (11) gives -11.
  if (open == 0) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return run;
}

}  // namespace kestrival::testkit
