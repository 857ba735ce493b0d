// Children that die with this process: fork and exec from one thread that lives as long as the
// process, the child asking for SIGKILL when that thread (and so the process) ends.
//
// The parent-death signal follows the thread that forked, not the process, so no ordinary task
// thread may fork these children: its end would kill them. Between fork and exec the child
// makes only async-signal-safe system calls.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "kestrival/base/sync/thread_start.hpp"
#include "process/internal.hpp"

namespace kestrival::process::detail {
namespace {

[[noreturn]] void fail_child(int report_fd) {
  const int err = errno;
  (void)!::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

int open_null(int target) {
  const int fd = ::open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (fd < 0) return -1;
  if (fd != target && ::dup2(fd, target) < 0) return -1;
  if (fd != target) ::close(fd);
  return 0;
}

int attach_stream(const TiedChild::Stream& stream) {
  switch (stream.mode) {
    case Stdio::Inherit:
      return 0;
    case Stdio::Null:
      return open_null(stream.target);
    case Stdio::Pipe:
      if (stream.child_fd == stream.target) return ::fcntl(stream.target, F_SETFD, 0);
      return ::dup2(stream.child_fd, stream.target) < 0 ? -1 : 0;
  }
  errno = EINVAL;
  return -1;
}

// The child's side, up to exec: the same start as the posix_spawn path (default signals, none
// blocked, fds 0-2 only, its own process group), plus the death signal.
[[noreturn]] void run_child(const TiedChild& plan, pid_t parent, int report_fd) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_child(report_fd);
  // The parent may have gone before the signal was asked for: then nobody would send it.
  if (::getppid() != parent) ::_exit(127);
  for (const auto& stream : plan.streams) {
    if (attach_stream(stream) != 0) fail_child(report_fd);
  }
  if (plan.dir != nullptr && ::chdir(plan.dir) != 0) fail_child(report_fd);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    (void)::sigaction(sig, &action, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::setpgid(0, 0) != 0) fail_child(report_fd);
  // Everything above 2 but the report pipe, which closes on exec.
  if (report_fd > 3) ::syscall(SYS_close_range, 3, report_fd - 1, 0);
  ::syscall(SYS_close_range, report_fd + 1, ~0U, 0);
  ::execve(plan.program, plan.argv, plan.envp);
  fail_child(report_fd);
}

// Forks; the errno of the failing step, or 0 with `pid` set.
int fork_child(const TiedChild& plan, pid_t& pid) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = ::getpid();
  pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return err;
  }
  if (pid == 0) {
    ::close(report[0]);
    run_child(plan, parent, report[1]);
  }
  ::close(report[1]);
  int child_err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_err, sizeof child_err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == 0) return 0;  // closed by the exec
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  return n == sizeof child_err ? child_err : ECHILD;
}

// The thread every tied child is forked from. It is never stopped and never destroyed, so it
// ends only with the process. Started on first use; when it cannot start, that spawn fails with
// the system's error and the next one tries again.
class Lifeline {
 public:
  static Lifeline& get() {
    static Lifeline* lifeline = new Lifeline();
    return *lifeline;
  }

  int run(const TiedChild& plan, pid_t& pid) {
    if (const int err = start(); err != 0) return err;
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    int err = 0;
    post([&] {
      err = fork_child(plan, pid);
      std::lock_guard lock(done_mutex);
      done = true;
      done_cv.notify_one();
    });
    std::unique_lock lock(done_mutex);
    done_cv.wait(lock, [&] { return done; });
    return err;
  }

 private:
  // 0 once the thread runs, else the errno of its failed start.
  int start() {
    std::lock_guard lock(mutex_);
    if (running_) return 0;
    auto thread = sync::start_thread("kestrival-tied", [this] { loop(); });
    if (!thread) return thread.error().value();
    thread->detach();
    running_ = true;
    return 0;
  }

  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    cv_.notify_one();
  }

  [[noreturn]] void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
};

}  // namespace

int spawn_tied(const TiedChild& plan, pid_t& pid) {
  return Lifeline::get().run(plan, pid);
}

}  // namespace kestrival::process::detail
