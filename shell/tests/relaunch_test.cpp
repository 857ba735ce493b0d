// The restart after an installed update: the process becomes the program installed over its
// own path, with its original arguments and none of its descriptors beyond the standard three.
#include "kestrival/shell/relaunch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kestrival/base/user_environment.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::shell {
namespace {

constexpr int kLeakedDescriptor = 57;

void write_program(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

struct ChildRun {
  std::string output;
  int exit_code = -1;
};

// Forks; the child holds an inheritable descriptor and replaces itself with `relaunch`. The
// child's stdout and its exit code (126 when replace_process returned, its text on stdout).
ChildRun run_replaced(const Relaunch& relaunch) {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    const int leaked = ::open("/dev/null", O_RDONLY);
    ::dup2(leaked, kLeakedDescriptor);
    auto started = replace_process(relaunch);
    const std::string text = started ? "returned" : started.error();
    (void)!::write(STDOUT_FILENO, text.data(), text.size());
    _exit(126);
  }
  ::close(out[1]);
  ChildRun run;
  char buffer[256];
  pollfd fd{out[0], POLLIN, 0};
  while (::poll(&fd, 1, 60'000) > 0) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

TEST(Relaunch,
     TheProgramInstalledOverTheOwnPathStartsWithTheOriginalArgumentsAndNoLeakedDescriptor) {
  testkit::TempDir dir;
  const auto program = dir / "kestrival-client";
  write_program(program, "echo old\nexit 3\n");
  const Relaunch relaunch{program, {program.string(), "--loopback-host", "two words"}};
  // Installed as the updater does: a file beside it renamed over the running program's path.
  write_program(dir / "staged",
                "echo new; printf '%s\\n' \"$@\"\n"
                "if [ -e /proc/$$/fd/57 ]; then echo leaked; else echo closed; fi\n");
  std::filesystem::rename(dir / "staged", program);

  const auto run = run_replaced(relaunch);
  EXPECT_EQ(run.output, "new\n--loopback-host\ntwo words\nclosed\n");
  EXPECT_EQ(run.exit_code, 0);
}

TEST(Relaunch, AProgramThatCannotStartIsReportedAndTheProcessGoesOn) {
  testkit::TempDir dir;
  const auto missing = dir / "gone";
  const auto run = run_replaced(Relaunch{missing, {missing.string()}});
  EXPECT_EQ(run.exit_code, 126);
  EXPECT_NE(run.output.find(missing.string()), std::string::npos) << run.output;
}

// The new instance finds the environment the first one found: it decides its own settings again
// (a value it set itself would otherwise count as the user's).
TEST(Relaunch, TheNewInstanceGetsTheUsersEnvironment) {
  testkit::TempDir dir;
  const auto program = dir / "kestrival-client";
  write_program(program, "echo \"${KESTRIVAL_TEST_OWN-unset} ${KESTRIVAL_TEST_USERS-unset}\"\n");
  testkit::ScopedEnv env;
  env.unset("KESTRIVAL_TEST_OWN").set("KESTRIVAL_TEST_USERS", "kept");
  process::set_own_variable("KESTRIVAL_TEST_OWN", "client");
  EXPECT_EQ(run_replaced(Relaunch{program, {program.string()}}).output, "unset kept\n");
}

TEST(Relaunch, ThisProcessIsItsOwnProgramWithItsCommandLine) {
  char first[] = "name-as-typed";
  char second[] = "--flag";
  char* argv[] = {first, second, nullptr};
  const auto relaunch = relaunch_of_this_process(2, argv);
  EXPECT_EQ(relaunch.program, std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(relaunch.args, (std::vector<std::string>{"name-as-typed", "--flag"}));
}

}  // namespace
}  // namespace kestrival::shell
