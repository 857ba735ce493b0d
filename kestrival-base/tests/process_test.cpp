/*
 * Checks child processes against real programs: how a Command is started, how its output is
 * collected, and how a Child is waited for, killed or dropped. Most tests spawn a small tool, act
 * on the handle, and then observe the process from outside through a pidfd, which stays valid as a
 * name for that process after the handle is gone. Deadline tests run the blocking call in a second
 * thread under a ManualClock: they wait until the call is blocked, advance the clock or stop the
 * context, join, and only then read the result. The last part covers LineReader on pipes.
 */
#include "kestrival/base/process.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <variant>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/errors.hpp"
#include "kestrival/base/sync/select.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::process {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must sit in the
// namespace of the types and not in the unnamed namespace below.
void PrintTo(const ProcessError& error, std::ostream* out) {
  *out << display(error);
}
void PrintTo(const ExitStatus& status, std::ostream* out) {
  *out << display(status);
}

namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr std::size_t output_limit = 1 << 20;

// For commands that are expected to run. A failure is recorded and an empty Output returned, so
// the caller goes on to its own checks instead of reading a missing value.
Output run(Command command) {
  auto output = command.output(testkit::real_time_limit(60s), output_limit);
  EXPECT_TRUE(output) << display(output.error());
  return output.value_or(Output{});
}

// A final newline ends the last line and does not add an empty one: for "a\nb\n" start moves 0, 2,
// 4 and the loop stops at the size, giving "a" and "b". Empty lines in between are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A pipe whose read end goes to the code under test and whose write end the test keeps.
struct TestPipe {
  Pipe read_end;
  Pipe write_end;
  TestPipe() {
    int fds[2];
    // Close-on-exec keeps these ends out of spawned programs. A stray copy of the write end would
    // stop the reader from ever seeing the end of the stream.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = Pipe(fds[0]);
    write_end = Pipe(fds[1]);
  }
};

int open_pidfd(pid_t pid) {
  // The descriptor names the process rather than its number, so it cannot come to mean a later
  // process with the same pid. The caller closes it.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// True once the process behind `pidfd` has been reaped (by anyone); waits at most 10 s.
bool becomes_reaped(int pidfd) {
  return testkit::eventually(
      [pidfd] {
        siginfo_t info{};
        // WNOWAIT leaves an exited child unreaped, so looking does not cause the result being
        // tested for. ECHILD means that there is no longer a child to wait for.
        return ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                        WEXITED | WNOHANG | WNOWAIT) != 0 &&
               errno == ECHILD;
      },
      10s);
}

bool is_running(int pidfd) {
  // With WNOHANG, waitid returns 0 both for an exited child and for one still running. Only si_pid
  // tells them apart, and it stays 0 while the child runs.
  siginfo_t info{};
  return ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                  WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

TEST(Command, PassesArgumentsExactlyWithoutAShell) {
  // printf repeats its format for each further argument, so every argument shows up on its own
  // line. The empty one gives the blank line at the end, and $HOME and * would have been expanded
  // by a shell.
  Output out = run(Command("printf").args({"%s\n", "-n", "a b", "--", "$HOME", "*", "x;y", ""}));
  EXPECT_TRUE(out.status.success());
  EXPECT_EQ(out.stdout_bytes, "-n\na b\n--\n$HOME\n*\nx;y\n\n");
}

TEST(Command, EditsTheInheritedEnvironment) {
  testkit::ScopedEnv env;
  env.set("KESTRIVAL_TEST_KEEP", "kept").set("KESTRIVAL_TEST_DROP", "dropped");
  // The edits apply on top of this process's environment. KEEP is inherited and then set twice;
  // the last value must win and appear once, since a program could pick either of two entries.
  Output out = run(Command("env")
                       .env("KESTRIVAL_TEST_NEW", "a=b c")
                       .env_remove("KESTRIVAL_TEST_DROP")
                       .env("KESTRIVAL_TEST_KEEP", "first")
                       .env("KESTRIVAL_TEST_KEEP", "second"));
  auto lines = lines_of(out.stdout_bytes);
  EXPECT_THAT(lines, ::testing::Contains("KESTRIVAL_TEST_NEW=a=b c"));
  EXPECT_THAT(lines, ::testing::Contains("KESTRIVAL_TEST_KEEP=second"));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("KESTRIVAL_TEST_DROP"))));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const auto& l) { return l.starts_with("KESTRIVAL_TEST_KEEP="); }),
            1);
}

TEST(Command, RunsInTheGivenFolderAndFindsProgramsOnTheChildPath) {
  testkit::TempDir dir;
  Output out = run(Command("pwd").current_dir(dir.path()));
  EXPECT_EQ(out.stdout_bytes, dir.path().string() + "\n");

  // A stand-in tool on the PATH given to the child, and one not executable beside it.
  std::ofstream(dir / "kestrival-probe") << "#!/bin/sh\necho probe \"$@\"\n";
  ::chmod((dir / "kestrival-probe").c_str(), 0755);
  // The search must pass a missing folder and an empty entry before it reaches the tool. The
  // script still works with this PATH because echo is built into the shell.
  out =
      run(Command("kestrival-probe").arg("-x").env("PATH", "/nonexistent::" + dir.path().string()));
  EXPECT_EQ(out.stdout_bytes, "probe -x\n");
}

TEST(Command, SpawnFailuresCarryTheOsError) {
  testkit::TempDir dir;
  std::ofstream(dir / "plain") << "not a program";
  struct Case {
    const char* name;
    Command command;
    int os_code;
  };
  // The empty PATH row runs in the folder that holds "plain". Had that folder been searched, the
  // file without execute permission would give EACCES instead of ENOENT. The NUL row passes a
  // length of 3 because a plain literal would end at the NUL.
  Case cases[] = {
      {"not on PATH", Command("kestrival-no-such-tool"), ENOENT},
      {"empty PATH entries are not the working folder",
       Command("plain").env("PATH", "").current_dir(dir.path()), ENOENT},
      {"missing path", Command("/nonexistent/tool"), ENOENT},
      {"not executable", Command(dir / "plain"), EACCES},
      {"missing working folder", Command("true").current_dir(dir / "absent"), ENOENT},
      {"NUL in an argument", Command("true").arg(std::string("a\0b", 3)), EINVAL},
      {"bad variable name", Command("true").env("A=B", "c"), EINVAL},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = c.command.spawn();
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), (ProcessError{ProcessError::Kind::Os, c.os_code, 0}));
  }
  EXPECT_EQ(display(ProcessError{ProcessError::Kind::Os, ENOENT, 0}),
            "No such file or directory (os error 2)");
}

TEST(Command, ChildGetsOnlyStandardStreamsAndDefaultSignals) {
  ignore_sigpipe();
  // Descriptors 0 to 2 are the standard streams, so the check for 3 or more makes sure that an
  // extra one is being tested.
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  // $$ is the shell's own pid, so the shell looks in its own descriptor table for the number
  // opened here.
  std::string probe =
      "test -e /proc/$$/fd/" + std::to_string(leaked) + " && echo open || echo closed";
  Output out = run(Command("/bin/sh").args({"-c", probe}));
  EXPECT_EQ(out.stdout_bytes, "closed\n");
  ::close(leaked);

  // This process ignores SIGPIPE; the child must not inherit that. (glibc keeps its two internal
  // real-time signals, 32 and 33, ignored in every spawned child; only 1-31 are checked.)
  out = run(Command("grep").args({"-E", "^Sig(Ign|Blk):", "/proc/self/status"}));
  auto lines = lines_of(out.stdout_bytes);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "SigBlk:\t0000000000000000");
  ASSERT_TRUE(lines[1].starts_with("SigIgn:\t"));
  // The text after the eight characters of "SigIgn:\t" is a hexadecimal mask in which signal n is
  // bit n - 1. SIGPIPE is 13, so ignoring it would show as 0x1000; the mask 0x7fffffff keeps
  // signals 1 to 31.
  EXPECT_EQ(std::stoull(lines[1].substr(8), nullptr, 16) & 0x7fffffffULL, 0u) << lines[1];
}

TEST(Command, NullAndInheritedStreams) {
  auto child = Command("cat").stdin_mode(Stdio::Null).stdout_mode(Stdio::Pipe).spawn();
  ASSERT_TRUE(child);
  // Streams that were not piped give a closed Pipe rather than an error. With null input cat meets
  // the end at once and exits with success.
  EXPECT_FALSE(child->take_stdin().is_open());
  EXPECT_FALSE(child->take_stderr().is_open());
  auto out = child->wait_with_output(testkit::real_time_limit(60s), output_limit);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->stdout_bytes, "");
}

TEST(Output, DrainsBothStreamsOfAChattyChildWithoutDeadlock) {
  // Fills standard error far past a pipe's capacity before writing standard output, then both
  // again: reading one stream to its end first would block forever.
  const char* script =
      "head -c 1000000 /dev/zero | tr '\\0' e >&2; head -c 700000 /dev/zero | tr '\\0' o;"
      "head -c 300000 /dev/zero | tr '\\0' e >&2; exit 3";
  // The 4 MiB limit lies above the 1,300,000 and 700,000 bytes written, so neither stream may be
  // cut. Exit code 3 is part of the status and does not make the call fail.
  auto out = Command("/bin/sh").args({"-c", script}).output(testkit::real_time_limit(60s), 4 << 20);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, (ExitStatus{3, std::nullopt}));
  // Sizes and counts, so that a failure does not print a megabyte.
  EXPECT_EQ(out->stderr_bytes.size(), 1300000u);
  EXPECT_EQ(std::count(out->stderr_bytes.begin(), out->stderr_bytes.end(), 'e'), 1300000);
  EXPECT_EQ(out->stdout_bytes.size(), 700000u);
  EXPECT_EQ(std::count(out->stdout_bytes.begin(), out->stdout_bytes.end(), 'o'), 700000);
  EXPECT_FALSE(out->stdout_truncated);
  EXPECT_FALSE(out->stderr_truncated);
}

TEST(Output, KeepsTheFirstBytesUpToTheLimit) {
  const char* script = "head -c 500000 /dev/zero | tr '\\0' a; printf xyz >&2";
  // The limit counts for each stream separately: standard output keeps 4096 of its 500,000 bytes
  // and is marked as truncated, while the three bytes on standard error stay complete.
  auto out = Command("/bin/sh").args({"-c", script}).output(testkit::real_time_limit(60s), 4096);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->stdout_bytes.size(), 4096u);
  EXPECT_EQ(std::count(out->stdout_bytes.begin(), out->stdout_bytes.end(), 'a'), 4096);
  EXPECT_TRUE(out->stdout_truncated);
  EXPECT_EQ(out->stderr_bytes, "xyz");
  EXPECT_FALSE(out->stderr_truncated);
}

TEST(Output, DeadlineWhileTheChildRunsIsATimeOutAndTheChildIsKilled) {
  sync::ManualClock clock;
  sync::Context ctx = sync::Context(clock).child(25s);
  auto spawned =
      Command("sleep").arg("1000").stdout_mode(Stdio::Pipe).stderr_mode(Stdio::Pipe).spawn();
  ASSERT_TRUE(spawned);
  // Held in an optional so that the handle can be dropped in the middle of the test.
  std::optional<Child> child(std::move(*spawned));
  int watch = open_pidfd(child->id());
  Result<Output, ProcessError> out = fail(ProcessError{});
  std::thread waiter([&] { out = child->wait_with_output(ctx, output_limit); });
  // Makes sure that the call is blocked on the clock before time moves, so the time-out interrupts
  // a running wait.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(25s);
  waiter.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), (ProcessError{ProcessError::Kind::TimedOut, 0, 0}));
  EXPECT_EQ(display(out.error()), "deadline has elapsed");
  // Running out of time ends only the wait. The process lives on until its handle is killed or
  // dropped.
  EXPECT_TRUE(is_running(watch));
  child.reset();  // dropping the child kills it
  EXPECT_TRUE(becomes_reaped(watch));
  ::close(watch);
}

TEST(Child, KilledChildIsReapedAndLaterKillsSignalNothing) {
  auto child = Command("sleep").arg("1000").spawn();
  ASSERT_TRUE(child);
  int watch = open_pidfd(child->id());
  ASSERT_TRUE(child->kill());
  auto status = child->wait(testkit::real_time_limit(60s));
  ASSERT_TRUE(status);
  // A child ended by a signal has no exit code, so the first member is empty and the second holds
  // the signal.
  EXPECT_EQ(*status, (ExitStatus{std::nullopt, SIGKILL}));
  EXPECT_EQ(display(*status), "signal: 9");
  EXPECT_TRUE(becomes_reaped(watch));
  EXPECT_TRUE(child->kill());  // already waited for: no signal goes anywhere
  // The process is gone by now, so this status must come from what the handle kept from the
  // earlier wait.
  EXPECT_EQ(child->try_wait().value(), status.value());
  ::close(watch);
}

// Unlike a kill after the handle's own wait, which succeeds without sending anything, the handle
// has not seen this child end. The kill is attempted and reports ESRCH.
TEST(Child, ReapedBehindTheHandleKillFailsInsteadOfSignallingThePid) {
  auto child = Command("sleep").arg("1000").spawn();
  ASSERT_TRUE(child);
  ASSERT_EQ(::kill(child->id(), SIGKILL), 0);
  ASSERT_EQ(::waitpid(child->id(), nullptr, 0), child->id());
  // The pid is free for reuse now; the handle's pidfd still names the dead process only.
  auto killed = child->kill();
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error(), (ProcessError{ProcessError::Kind::Os, ESRCH, 0}));
}

// Runs `scenario` as the first process of a new pid namespace, where the next pid can be chosen,
// and gives its exit code; 77 when namespaces are not available here.
int in_new_pid_namespace(int (*scenario)()) {
  // Two forks are needed: unshare(CLONE_NEWPID) leaves the caller where it is and puts only its
  // later children in the new namespace. The outer fork keeps that change away from the test
  // process; the inner one becomes pid 1.
  pid_t outer = ::fork();
  if (outer == 0) {
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(77);
    pid_t init = ::fork();
    // _exit leaves without running the exit handlers copied from the test program. When this pid 1
    // ends, the kernel also kills whatever is left in the namespace.
    if (init == 0) ::_exit(scenario());
    int status = 0;
    ::waitpid(init, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 99);
  }
  int status = 0;
  ::waitpid(outer, &status, 0);
  // The scenario's code is passed up through both processes; 99 stands for one that did not exit
  // normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

bool set_next_pid(pid_t next) {
  std::ofstream last("/proc/sys/kernel/ns_last_pid");
  // The kernel file holds the last pid given out, and the next process gets the one after it. To
  // obtain 5, 4 is written.
  last << next - 1;
  // The stream buffers the number, so a refused write may show only on close. The state is
  // therefore read afterwards.
  last.close();
  return last.good();
}

// A handle whose child was reaped elsewhere while a new process took over its pid.
int kill_after_pid_reuse() {
  // Each step has its own return code, so a failure tells where it stopped: 10 and 11 are failed
  // spawns, 12 a wrong kill result, 13 a disturbed newcomer and 14 a wrong final status.
  auto old_child = Command("/bin/sleep").arg("1000").spawn();
  if (!old_child) return 10;
  pid_t pid = old_child->id();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  if (!set_next_pid(pid)) return 77;
  auto newcomer = Command("/bin/sleep").arg("1000").spawn();
  if (!newcomer) return 11;
  // Without the same pid the scenario proves nothing, so it counts as not available (77) rather
  // than as failed.
  if (newcomer->id() != pid) return 77;
  auto killed = old_child->kill();
  if (killed || killed.error().os_code != ESRCH) return 12;
  auto still = newcomer->try_wait();
  if (!still || still->has_value()) return 13;  // the newcomer must be untouched
  (void)newcomer->kill();
  auto status = newcomer->wait(sync::Context(sync::system_clock()).child(20s));
  return status && status->signal == SIGKILL ? 0 : 14;
}

TEST(Child, NeverSignalsAProcessThatReusedThePid) {
  int result = in_new_pid_namespace(&kill_after_pid_reuse);
  if (result == 77) GTEST_SKIP() << "no pid namespace or ns_last_pid here";
  EXPECT_EQ(result, 0);
}

TEST(Child, DroppedChildIsKilledAndReaped) {
  int watch = -1;
  {
    auto child = Command("sleep").arg("1000").spawn();
    ASSERT_TRUE(child);
    // Opened while the handle still holds the child, since the pid may no longer name it once the
    // scope ends.
    watch = open_pidfd(child->id());
  }
  EXPECT_TRUE(becomes_reaped(watch));
  ::close(watch);
}

TEST(Child, DroppedChildWithoutKillRunsOnAndIsReapedWhenItEnds) {
  Pipe input;
  int watch = -1;
  {
    auto child = Command("cat").kill_on_drop(false).stdin_mode(Stdio::Pipe).spawn();
    ASSERT_TRUE(child);
    watch = open_pidfd(child->id());
    // Moves the write end out of the handle. Dropping the child then leaves cat's input open, so
    // cat is still waiting when is_running looks.
    input = child->take_stdin();
  }
  EXPECT_TRUE(is_running(watch));
  input.close();  // cat sees the end of its input and exits
  EXPECT_TRUE(becomes_reaped(watch));
  ::close(watch);
}

TEST(Child, WaitDeadlineAndStop) {
  sync::ManualClock clock;
  sync::Context root(clock);
  auto child = Command("sleep").arg("1000").spawn();
  ASSERT_TRUE(child);

  Result<ExitStatus, ProcessError> waited = fail(ProcessError{});
  std::thread waiter([&] { waited = child->wait(root.child(20s)); });
  // Needed for more than timing: root.child(20s) is evaluated inside the thread. If the clock
  // moved first, the deadline would lie 20 s after the new time and the wait would not end.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(20s);
  waiter.join();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind, ProcessError::Kind::TimedOut);
  // The outer value says that the query worked, the empty inner one that the child has not exited.
  // A timed-out wait leaves the handle usable.
  EXPECT_FALSE(child->try_wait().value().has_value());

  bool cancelled = false;
  std::thread stopped([&] {
    // root has no deadline, so this wait ends by the stop, which arrives as an exception and not
    // as an error value. It must be caught here, because an exception leaving a thread's function
    // terminates the program.
    try {
      (void)child->wait(root);
    } catch (const sync::Cancelled&) {
      cancelled = true;
    }
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  root.stop();
  stopped.join();
  EXPECT_TRUE(cancelled);
}

TEST(Child, WritingToAnExitedChildFailsWithEpipe) {
  auto child = Command("true").stdin_mode(Stdio::Pipe).spawn();
  ASSERT_TRUE(child);
  Pipe input = child->take_stdin();
  // Waiting first makes sure that the child, and with it the read end of the pipe, is gone before
  // the write starts.
  ASSERT_TRUE(child->wait(testkit::real_time_limit(60s)));
  auto written = input.write_all(testkit::real_time_limit(60s), std::string(1 << 20, 'x'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), (ProcessError{ProcessError::Kind::Os, EPIPE, 0}));
}

// A child that never reads its input: the writer gives up at its deadline or on a stop instead
// of blocking for good.
TEST(Child, WritingToAChildThatNeverReadsEndsAtTheDeadlineOrStop) {
  sync::ManualClock clock;
  sync::Context root(clock);
  auto child = Command("sleep").arg("1000").stdin_mode(Stdio::Pipe).spawn();
  ASSERT_TRUE(child);
  Pipe input = child->take_stdin();
  // 1 MiB is far more than a pipe holds by default on Linux (64 KiB), so the write has to block.
  const std::string big(1 << 20, 'x');

  // A default Result<void> is a success, so the failure checked below must have been stored by the
  // thread.
  Result<void, ProcessError> written;
  std::thread timed([&] { written = input.write_all(root.child(5s), big); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(5s);
  timed.join();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ProcessError::Kind::TimedOut);

  // A child context of its own lets the test stop this one write without stopping root. The pipe
  // is still full from the first attempt.
  const sync::Context scope = root.child();
  bool cancelled = false;
  std::thread stopped([&] {
    try {
      (void)input.write_all(scope, big);
    } catch (const sync::Cancelled&) {
      cancelled = true;
    }
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  scope.stop();
  stopped.join();
  EXPECT_TRUE(cancelled);
}

// The shell exits at once and leaves `sleep` behind holding its standard output. The output
// comes while the grandchild still runs: waiting for the pipe's end instead would have run into
// the call's limit, long before the grandchild's 30 s are over.
TEST(Output, ReturnsSoonAfterTheChildExitsWhileAGrandchildHoldsItsOutput) {
  // The shell prints the pid of sleep first, which the test uses below to check that it still runs
  // and to end it. The 10 s limit is shorter than the 30 s sleep, so waiting for the pipe to close
  // would fail.
  auto out = Command("sh")
                 .args({"-c", "sleep 30 & echo $!; echo started; echo warning >&2"})
                 .output(testkit::real_time_limit(60s).child(10s), output_limit);
  ASSERT_TRUE(out) << display(out.error());
  auto lines = lines_of(out->stdout_bytes);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(::kill(std::stoi(lines[0]), SIGKILL), 0) << "the grandchild was still running";
  EXPECT_EQ(lines[1], "started");
  EXPECT_EQ(out->stderr_bytes, "warning\n");
  EXPECT_TRUE(out->status.success());
}

// True once the process behind `pidfd` has exited (its pidfd turns readable); waits at most 10 s.
bool becomes_exited(int pidfd) {
  return sync::select(testkit::real_time_limit(60s).child(10s), sync::Readable{pidfd}).has_value();
}

TEST(Child, LeadsAProcessGroupOfItsOwn) {
  auto child = Command("sleep").arg("1000").spawn();
  ASSERT_TRUE(child);
  // A process leads its group when the group id equals its pid. This lets kill_group reach the
  // child's descendants without touching the test's own group.
  EXPECT_EQ(::getpgid(child->id()), child->id());
  EXPECT_NE(::getpgid(child->id()), ::getpgrp());
}

// Whether this kernel signals a whole process group through a pidfd (Linux 6.9 and later); on
// older kernels a dropped child is killed alone.
bool kernel_signals_groups() {
  // Tries the real call on a throwaway child instead of comparing kernel versions. A failed spawn
  // also counts as no.
  auto probe = Command("sleep").arg("1000").spawn();
  return probe && probe->kill_group().has_value();
}

// A shell that starts `sleep` and reports its pid; each row stops the tool in its own way, and
// the grandchild must end with it.
TEST(Child, StoppingTheToolReachesWhatItStarted) {
  if (!kernel_signals_groups()) GTEST_SKIP() << "no process-group signals through a pidfd here";
  struct Case {
    const char* name;
    const char* script;
    std::function<void(std::optional<Child>&)> stop;
  };
  // In the last row the shell has already exited and been waited for. Its group lives on as long
  // as sleep is in it, so kill_group must still succeed.
  const Case cases[] = {
      {"kill_group while it runs", "sleep 1000 & echo $!; wait",
       [](std::optional<Child>& child) {
         ASSERT_TRUE(child->kill_group());
         EXPECT_EQ(child->wait(testkit::real_time_limit(60s)).value(),
                   (ExitStatus{std::nullopt, SIGKILL}));
       }},
      {"dropped without a wait", "sleep 1000 & echo $!; wait",
       [](std::optional<Child>& child) { child.reset(); }},
      {"kill_group after the child exited on its own", "sleep 1000 & echo $!",
       [](std::optional<Child>& child) {
         EXPECT_TRUE(child->wait(testkit::real_time_limit(60s)).value().success());
         ASSERT_TRUE(child->kill_group());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spawned = Command("sh").args({"-c", c.script}).stdout_mode(Stdio::Pipe).spawn();
    ASSERT_TRUE(spawned);
    std::optional<Child> child(std::move(*spawned));
    LineReader reader(child->take_stdout(), 64);
    // Reading the pid also makes sure that the grandchild exists before the row's stop action
    // runs.
    auto pid_line = reader.read_line(testkit::real_time_limit(60s));
    ASSERT_TRUE(pid_line && *pid_line);
    // The grandchild is not a child of this process, so waitid cannot watch it. Its pidfd still
    // turns readable on exit, which is why this test uses becomes_exited.
    int grandchild = open_pidfd(std::stoi(**pid_line));
    ASSERT_GE(grandchild, 0);
    // A limit of 0 s makes this a check without waiting: the grandchild must still be running
    // before the stop, or its end would prove nothing.
    EXPECT_FALSE(sync::select(testkit::real_time_limit(60s).child(0s), sync::Readable{grandchild})
                     .has_value());
    c.stop(child);
    EXPECT_TRUE(becomes_exited(grandchild));
    ::close(grandchild);
  }
}

// TooLong and End mark expected results in the table below: a refused line and the end of the
// stream. A plain string stands for a line.
struct TooLong {};
struct End {};
using Step = std::variant<std::string, End, TooLong>;

TEST(LineReader, Table) {
  struct Case {
    const char* name;
    std::string input;
    std::size_t cap;
    std::vector<Step> expected;
  };
  // The newline does not count towards the cap, so eight characters fit in 8 and nine do not.
  // After a line that is too long the reader keeps failing: the "ok" that follows it is not
  // delivered. A last line without a newline still counts, and a carriage return stays in the
  // text.
  const Case cases[] = {
      {"lines", "a\nbb\n", 8, {"a", "bb", End{}}},
      {"last line without newline", "a\nrest", 8, {"a", "rest", End{}}},
      {"empty lines", "\n\nx\n", 8, {"", "", "x", End{}}},
      {"empty stream", "", 8, {End{}}},
      {"exactly the cap", "12345678\n", 8, {"12345678", End{}}},
      {"one past the cap", "123456789\nok\n", 8, {TooLong{}, TooLong{}}},
      {"too long at the end", "ok\n123456789", 8, {"ok", TooLong{}}},
      {"cr kept", "a\r\n", 8, {"a\r", End{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestPipe pipe;
    // Writes from a second thread so that reading and writing can overlap. Closing the pipe
    // afterwards is what lets the reader report the end.
    std::thread writer([&] {
      (void)pipe.write_end.write_all(testkit::real_time_limit(60s), c.input);
      pipe.write_end.close();
    });
    LineReader reader(std::move(pipe.read_end), c.cap);
    for (const Step& step : c.expected) {
      auto line = reader.read_line(testkit::real_time_limit(60s));
      if (std::holds_alternative<TooLong>(step)) {
        ASSERT_FALSE(line);
        // The error carries the cap, which display turns into the number of bytes in its message.
        EXPECT_EQ(line.error(), (ProcessError{ProcessError::Kind::LineTooLong, 0, c.cap}));
      } else if (std::holds_alternative<End>(step)) {
        ASSERT_TRUE(line);
        EXPECT_EQ(*line, std::nullopt);
      } else {
        ASSERT_TRUE(line);
        EXPECT_EQ(*line, std::get<std::string>(step));
      }
    }
    writer.join();
  }
  EXPECT_EQ(display(ProcessError{ProcessError::Kind::LineTooLong, 0, 8192}),
            "line longer than 8192 bytes");
}

TEST(LineReader, DeadlineKeepsThePartialLineAndStopThrows) {
  sync::ManualClock clock;
  sync::Context root(clock);
  TestPipe pipe;
  LineReader reader(std::move(pipe.read_end), 64);
  // Leaves a line without its newline in the pipe, so the next read has data but cannot finish.
  ASSERT_TRUE(pipe.write_end.write_all(root, "par"));

  Result<std::optional<std::string>, ProcessError> line = fail(ProcessError{});
  std::thread first([&] { line = reader.read_line(root.child(20s)); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(20s);
  first.join();
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().kind, ProcessError::Kind::TimedOut);

  ASSERT_TRUE(pipe.write_end.write_all(root, "tial\n"));
  // The new context starts from the advanced clock and so has a full 20 s again. The text kept
  // from the failed read is joined with the new bytes: "par" and "tial" give "partial".
  line = reader.read_line(root.child(20s));
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "partial");

  bool cancelled = false;
  std::thread second([&] {
    try {
      (void)reader.read_line(root);
    } catch (const sync::Cancelled&) {
      cancelled = true;
    }
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  root.stop();
  second.join();
  EXPECT_TRUE(cancelled);
}

TEST(LineReader, ReadsAChildsOutputLineByLine) {
  auto child = Command("printf").arg("{\"ready\":true}\nsecond\n").stdout_mode(Stdio::Pipe).spawn();
  ASSERT_TRUE(child);
  LineReader reader(child->take_stdout(), 8192);
  EXPECT_EQ(reader.read_line(testkit::real_time_limit(60s)).value(), "{\"ready\":true}");
  EXPECT_EQ(reader.read_line(testkit::real_time_limit(60s)).value(), "second");
  // The end is an empty optional and not an error, so it differs from an empty line, which would
  // be an empty string.
  EXPECT_EQ(reader.read_line(testkit::real_time_limit(60s)).value(), std::nullopt);
  EXPECT_TRUE(child->wait(testkit::real_time_limit(60s)).value().success());
}

}  // namespace
}  // namespace kestrival::process
