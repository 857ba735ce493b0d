// The program out of threads: whichever thread start fails first (the process allowed 0, 1, 2,
// ... starts, through testkit's preloaded thread limit), the client either ends its start with
// a message naming the shortage and exit status 101, or starts and quits normally; it never
// aborts, and never hangs waiting for a thread that does not run.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::shell {
namespace {

std::filesystem::path client_program() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kestrival-client";
}

struct Outcome {
  bool asked_to_quit = false;  // it printed its pages' addresses
  int status = -1000;  // exit status; -signal when killed; -1000 when it did not end in time
  std::string err;
};

// Runs the client on the loopback host with `starts` thread starts allowed. Once it has printed
// its pages' addresses (before its set-up) it is asked to quit (SIGTERM): it ends with 0 when
// its set-up went through, or with its set-up's failure.
Outcome run_with_thread_starts(int starts) {
  int out[2];
  int err[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::setenv("LD_PRELOAD", KESTRIVAL_THREAD_LIMIT_PRELOAD, 1);
    ::setenv("KESTRIVAL_TEST_THREAD_STARTS", std::to_string(starts).c_str(), 1);
    // A sanitizer's runtime would otherwise refuse a library loaded before it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(),
             1);
    const std::string program = client_program();
    ::execl(program.c_str(), program.c_str(), "--loopback-host", nullptr);
    _exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Outcome outcome;
  std::string printed;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < until) {
    if (::poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
      if (got <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? printed : outcome.err).append(chunk, static_cast<std::size_t>(got));
    }
    if (!outcome.asked_to_quit && printed.find("\nhud: ") != std::string::npos) {
      outcome.asked_to_quit = true;
      ::kill(pid, SIGTERM);
    }
  }
  if (open > 0) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  ::close(err[0]);
  if (open == 0) outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return outcome;
}

TEST(ClientThreadShortage, EveryStartThatCannotHaveItsThreadsEndsWithAMessage) {
  testkit::TempHome home;
  // Every thread the start-up needs, one more per run, until the client starts; far more
  // than it starts would be a client that cannot start at all.
  for (int starts = 0; starts < 200; ++starts) {
    SCOPED_TRACE(fmt::format("{} thread starts allowed", starts));
    const Outcome outcome = run_with_thread_starts(starts);
    if (outcome.status == 0) {
      EXPECT_TRUE(outcome.asked_to_quit);
      EXPECT_GT(starts, 4) << "the blocking pool alone takes four";
      return;
    }
    EXPECT_EQ(outcome.status, 101) << outcome.err;
    EXPECT_NE(outcome.err.find("Resource temporarily unavailable"), std::string::npos)
        << outcome.err;
    EXPECT_EQ(outcome.err.find("terminate called"), std::string::npos) << outcome.err;
    if (HasFailure()) return;
  }
  ADD_FAILURE() << "the client never started";
}

}  // namespace
}  // namespace kestrival::shell
