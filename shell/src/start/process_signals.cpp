#include "kestrival/shell/process_signals.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "kestrival/base/log.hpp"
#include "kestrival/base/process.hpp"
#include "kestrival/base/sync/thread_start.hpp"
#include "log_targets.hpp"

namespace kestrival::shell {

void ignore_write_signals() {
  // A reader of the standard streams that went away, or a file-size limit, then fails the write
  // (EPIPE, EFBIG) as a full disk does, and the write's owner reports it.
  process::ignore_sigpipe();
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

namespace {

std::atomic<bool> early_exit_signal{false};
// The pipe an early exit signal writes a byte to, so that a wait can end on it: read, write end.
int early_exit_pipe[2] = {-1, -1};

extern "C" void on_early_exit_signal(int) {
  early_exit_signal.store(true);
  const unsigned char byte = 1;
  if (early_exit_pipe[1] >= 0) (void)!::write(early_exit_pipe[1], &byte, 1);
}

}  // namespace

void catch_early_exit_signals() {
  if (early_exit_pipe[0] < 0 && ::pipe2(early_exit_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    early_exit_pipe[0] = early_exit_pipe[1] = -1;  // only the flag tells then
  struct sigaction action {};
  action.sa_handler = on_early_exit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : exit_signal_numbers)
    ::sigaction(signal_number, &action, nullptr);
}

bool exit_signal_came_early() {
  return early_exit_signal.load();
}

int early_exit_signal_fd() {
  return early_exit_pipe[0];
}

namespace {

// The write end of the running watcher's pipe; the handler may only do what is signal-safe.
std::atomic<int> signal_pipe{-1};
std::atomic<bool> exit_signal_handled{false};

extern "C" void on_exit_signal(int signal_number) {
  exit_signal_handled.store(true);
  const int fd = signal_pipe.load();
  const auto byte = static_cast<unsigned char>(signal_number);
  if (fd >= 0) (void)!::write(fd, &byte, 1);
}

}  // namespace

bool exit_signal_arrived() {
  return exit_signal_came_early() || exit_signal_handled.load();
}

Result<ExitSignals, std::string> ExitSignals::start(Host& host,
                                                    std::function<void()> after_request) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return fail(std::string(std::strerror(errno)));
  const int wake_fd = eventfd(0, EFD_CLOEXEC);
  if (wake_fd < 0) {
    const std::string error = std::strerror(errno);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return fail(error);
  }
  const int read_fd = pipe_fds[0];
  const auto request = [&host, after_request] {
    host.exit(0);
    if (after_request) after_request();
  };
  auto watcher = sync::start_thread("exit-signals", [request, read_fd, wake_fd] {
    pollfd fds[2] = {{read_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      unsigned char signal_number = 0;
      if (::read(read_fd, &signal_number, 1) == 1) {
        log::info(log_targets::app, "signal {} received; exiting", signal_number);
        request();
      }
    }
  });
  if (!watcher) {
    for (const int fd : {pipe_fds[0], pipe_fds[1], wake_fd})
      ::close(fd);
    return fail(fmt::format("no watcher thread: {}", watcher.error().message()));
  }
  // Handled only once the watcher runs: a signal before then is the early one, asked for now.
  signal_pipe.store(pipe_fds[1]);
  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : exit_signal_numbers)
    ::sigaction(signal_number, &action, nullptr);
  if (exit_signal_came_early()) {
    log::info(log_targets::app, "an exit signal came during the start; exiting");
    request();
  }
  return ExitSignals(read_fd, wake_fd, std::move(*watcher));
}

ExitSignals::ExitSignals(int signal_fd, int wake_fd, std::thread watcher)
    : signal_fd_(signal_fd), wake_fd_(wake_fd), watcher_(std::move(watcher)) {}

ExitSignals::ExitSignals(ExitSignals&& other) noexcept
    : signal_fd_(std::exchange(other.signal_fd_, -1)),
      wake_fd_(std::exchange(other.wake_fd_, -1)),
      watcher_(std::move(other.watcher_)) {}

ExitSignals::~ExitSignals() {
  if (watcher_.joinable()) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (const int signal_number : exit_signal_numbers)
      ::sigaction(signal_number, &action, nullptr);
    const int write_fd = signal_pipe.exchange(-1);
    if (write_fd >= 0) ::close(write_fd);
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    watcher_.join();
  }
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

}  // namespace kestrival::shell
