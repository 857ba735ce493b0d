// Children that die with this process: they start as any other child does, survive the end of
// the thread that started them, and are killed when the process that started them dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "kestrival/base/process.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::process {
namespace {

using namespace std::chrono_literals;

// 'R', 'S', 'Z'... of a process, or 0 once it is gone.
char state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// Whether a SIGKILL waits to be delivered to `pid`.
bool kill_pending(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
    if (std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGKILL - 1))) return true;
  }
  return false;
}

bool becomes_dead(pid_t pid) {
  return testkit::eventually(
      [pid] {
        const char state = state_of(pid);
        return state == 0 || state == 'Z' || state == 'X';
      },
      20s);
}

class process_tied : public ::testing::TestWithParam<bool> {
 protected:
  Command command(std::filesystem::path program) const {
    Command c(std::move(program));
    c.die_with_parent(GetParam());
    return c;
  }
};

TEST_P(process_tied, StartsLikeAnyOtherChild) {
  testkit::TempDir dir;
  // Arguments as given, the folder, the open descriptors (0-2 and the one `ls` opens) and the
  // process group (led by the child itself).
  auto out = command("sh")
                 .args({"-c",
                        "printf '%s|%s\n' \"$0\" \"$1\"; pwd; ls /proc/self/fd | wc -l;"
                        " test \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ && echo leader; exit 7",
                        "a b", "*"})
                 .current_dir(dir.path())
                 .output(testkit::real_time_limit(60s), 1 << 16);
  ASSERT_TRUE(out) << display(out.error());
  EXPECT_EQ(out->status.code, 7);
  EXPECT_EQ(out->stdout_bytes,
            "a b|*\n" + std::filesystem::canonical(dir.path()).string() + "\n4\nleader\n");
}

TEST_P(process_tied, ReportsTheFailingStepsErrno) {
  testkit::TempDir dir;
  const auto plain = dir / "plain.txt";
  std::ofstream(plain) << "not a program";
  struct Case {
    const char* name;
    Command command;
    int os_code;
  };
  Case cases[] = {
      {"no such program", command("kestrival-no-such-program"), ENOENT},
      {"not executable", command(plain), EACCES},
      {"missing folder", command("true").current_dir(dir / "missing"), ENOENT},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = c.command.spawn();
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().os_code, c.os_code);
  }
}

INSTANTIATE_TEST_SUITE_P(modes, process_tied, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "tied" : "plain"; });

// What the test below runs in the copy of this program it starts: starts a tied `sleep` from a
// thread that ends at once, prints its pid and blocks until killed.
[[noreturn]] void start_a_tied_sleep_and_wait() {
  pid_t pid = -1;
  pid_t starter = -1;
  std::thread([&] {
    starter = ::gettid();
    auto child = Command("sleep").arg("60").die_with_parent(true).kill_on_drop(false).spawn();
    if (child) pid = child->id();
  }).join();
  // The starting thread's end must not have killed it. The kernel drops the thread's task only
  // after its end has sent its children their signals: from then on a kill shows as pending.
  const auto task = "/proc/self/task/" + std::to_string(starter);
  while (std::filesystem::exists(task))
    std::this_thread::yield();
  const char state = state_of(pid);
  const bool alive = state != 0 && state != 'Z' && state != 'X' && !kill_pending(pid);
  std::cout << "pid " << pid << (alive ? " alive" : " dead") << std::endl;
  std::string ignored;
  std::getline(std::cin, ignored);
  std::_Exit(0);
}

TEST(process_tied_parent, DiesWithItsParent) {
  if (std::getenv("KESTRIVAL_TIED_HELPER") != nullptr) start_a_tied_sleep_and_wait();
  auto helper = Command("/proc/self/exe")
                    .arg("--gtest_filter=process_tied_parent.DiesWithItsParent")
                    .env("KESTRIVAL_TIED_HELPER", "1")
                    .stdin_mode(Stdio::Pipe)
                    .stdout_mode(Stdio::Pipe)
                    .spawn();
  ASSERT_TRUE(helper) << display(helper.error());
  LineReader lines(helper->take_stdout(), 1 << 16);
  pid_t sleeper = -1;
  std::string state;
  for (;;) {
    auto line = lines.read_line(testkit::real_time_limit(60s));
    ASSERT_TRUE(line && *line) << "the helper ended early";
    std::istringstream words(**line);
    std::string first;
    words >> first;
    if (first == "pid") {
      words >> sleeper >> state;
      break;
    }
  }
  ASSERT_GT(sleeper, 0);
  EXPECT_EQ(state, "alive");
  ASSERT_TRUE(helper->kill());  // SIGKILL: no clean-up of its own runs
  ASSERT_TRUE(helper->wait(testkit::real_time_limit(60s)));
  EXPECT_TRUE(becomes_dead(sleeper));
}

}  // namespace
}  // namespace kestrival::process
