// The program out of threads: whichever thread start fails first (the process allowed 0, 1, 2,
// ... starts, through testkit's preloaded thread limit), the client either ends its start with
// a message naming the shortage and exit status 101, or starts and quits normally; it never
// aborts, and never hangs waiting for a thread that does not run.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "client_program.hpp"
#include "kestrival/testkit/child_run.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::shell {
namespace {

using testing_support::client_program;

struct ClientRun {
  bool asked_to_quit = false;  // it printed its pages' addresses
  int status = -1000;  // exit status; -signal when killed; -1000 when it did not end in time
  std::string err;
};

// Runs the client on the loopback host with `starts` thread starts allowed. Once it has printed
// its pages' addresses (before its set-up) it is asked to quit (SIGTERM): it ends with 0 when
// its set-up went through, or with its set-up's failure.
ClientRun run_with_thread_starts(int starts) {
  // A sanitizer's runtime would otherwise refuse a library loaded before it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Out of threads, its exit cannot start the engine's shutdown and ends leaving the engine and
  // its tasks as they are, by design: under the thread sanitizer a task of theirs that has
  // finished unjoined is no leak to report (which would change the exit status).
  const char* tsan = std::getenv("TSAN_OPTIONS");
  ClientRun outcome;
  const testkit::ChildRun run = testkit::run_child({
      .argv = {client_program(), "--loopback-host"},
      .env = {{"LD_PRELOAD", KESTRIVAL_THREAD_LIMIT_PRELOAD},
              {"KESTRIVAL_TEST_THREAD_STARTS", std::to_string(starts)},
              {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"},
              {"TSAN_OPTIONS", std::string(tsan ? tsan : "") + ":report_thread_leaks=0"}},
      .on_output =
          [&](pid_t pid, const testkit::ChildRun& so_far) {
            if (!outcome.asked_to_quit && so_far.out.find("\nhud: ") != std::string::npos) {
              outcome.asked_to_quit = true;
              ::kill(pid, SIGTERM);
            }
          },
      .limit = std::chrono::seconds(60),
  });
  outcome.status = run.status;
  outcome.err = run.err;
  return outcome;
}

TEST(ClientThreadShortage, EveryStartThatCannotHaveItsThreadsEndsWithAMessage) {
  testkit::TempHome home;
  // Every thread the start-up needs, one more per run, until the client starts; far more
  // than it starts would be a client that cannot start at all.
  for (int starts = 0; starts < 200; ++starts) {
    SCOPED_TRACE(fmt::format("{} thread starts allowed", starts));
    const ClientRun outcome = run_with_thread_starts(starts);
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
