// A quit at a given moment of the client's start: the program runs in the test's home with its
// log in a file, and is sent SIGTERM as soon as the start has reached the moment, which its own
// log lines or files mark. What the quit left behind is then read.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client_program.hpp"
#include "kestrival/shell/sim_control.hpp"
#include "kestrival/shell/window_request.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/file_text.hpp"

namespace kestrival::shell::testing_support {

// A moment of the start: its name, and whether the start has reached it, from the client's log
// so far and its data folder.
struct StartMoment {
  const char* name;
  std::function<bool(const std::string& log, const std::filesystem::path& folder)> reached;
};

inline StartMoment logged(const char* name, std::string line) {
  return {name, [line = std::move(line)](const std::string& log, const std::filesystem::path&) {
            return log.find(line) != std::string::npos;
          }};
}
inline StartMoment made(const char* name, std::string file) {
  return {name, [file = std::move(file)](const std::string&, const std::filesystem::path& folder) {
            return std::filesystem::exists(folder / file);
          }};
}

// The start's moments in both hosts, from its first file to its sockets.
inline std::vector<StartMoment> start_moments() {
  return {made("its lock taken", "instance.lock"),
          logged("its input method's server listening", "IME IPC server listening"),
          logged("its speech warm-up judged", "SenseVoice warmup"),
          logged("its radio's state heard", "CoreBluetooth state updated"),
          made("its window socket open", std::string(window_socket_name)),
          made("its sim-control socket open", std::string(sim_control_socket_name))};
}

struct QuitOutcome {
  bool reached = false;              // the moment came (else the client was killed)
  int status = -1;                   // the exit status; -signal when killed
  std::chrono::milliseconds took{};  // from the signal to the end, for the record
  std::string log;
  std::vector<std::string> left;  // the sockets still there after the end
};

// Runs the client with `args`, quits it at `moment` and waits for its end. `data` is the
// client's data folder; its log goes to `log_file`.
inline QuitOutcome quit_at(const StartMoment& moment, const std::vector<std::string>& args,
                           const std::filesystem::path& data,
                           const std::filesystem::path& log_file) {
  const pid_t client = ::fork();
  if (client == 0) {
    ::setpgid(0, 0);
    const int log = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(log, STDERR_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::setenv("KESTRIVAL_LOG", "debug", 1);
    const std::string program = client_program();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    _exit(127);
  }
  QuitOutcome out;
  int status = 0;
  out.reached = testkit::eventually(
      [&] { return moment.reached(testkit::read_file(log_file), data); }, std::chrono::seconds(90));
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(client, out.reached ? SIGTERM : SIGKILL);
  ::waitpid(client, &status, 0);
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - signalled);
  // Its web processes, if any are left, go with it.
  ::kill(-client, SIGKILL);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  out.log = testkit::read_file(log_file);
  for (const auto name :
       {window_socket_name, sim_control_socket_name, std::string_view("ime.sock")})
    if (std::filesystem::exists(data / name)) out.left.emplace_back(name);
  return out;
}

// What every quit during the start must show: the normal exit, in good time, nothing left.
inline void expect_a_clean_quit(const QuitOutcome& quit) {
  ASSERT_TRUE(quit.reached) << "the start never got there\n" << quit.log;
  EXPECT_EQ(quit.status, 0) << quit.log;
  // Not held to the exit's bound by a wait that outlived the request (the rest of a start the
  // signal came early in is still to run, so the time says nothing under load).
  EXPECT_EQ(quit.log.find("left running"), std::string::npos) << quit.log;
  EXPECT_EQ(quit.log.find("the process ends now"), std::string::npos) << quit.log;
  EXPECT_TRUE(quit.left.empty()) << quit.left.front() << " is left\n" << quit.log;
}

}  // namespace kestrival::shell::testing_support
