#include "kestrival/shell/process_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "fake_host.hpp"
#include "kestrival/testkit/eventually.hpp"

namespace kestrival::shell {
namespace {

// In a child process of its own (the signal mask is process-wide): the signal asks the host to
// exit with 0, and the child reports the code it got.
int exit_code_after(int signal_number) {
  const pid_t child = fork();
  if (child == 0) {
    FakeHost host;
    auto signals = ExitSignals::start(host);
    if (!signals) _exit(90);
    ::kill(::getpid(), signal_number);
    (void)testkit::eventually([&] { return host.exit_code().has_value(); },
                              std::chrono::seconds(10));
    _exit(host.exit_code() ? 40 + *host.exit_code() : 91);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(ExitSignals, SigintAndSigtermTakeTheNormalExitPath) {
  for (int signal_number : {SIGINT, SIGTERM})
    EXPECT_EQ(exit_code_after(signal_number), 40) << signal_number;
}

}  // namespace
}  // namespace kestrival::shell
