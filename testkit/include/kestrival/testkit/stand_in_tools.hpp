// Stand-in command-line tools for tests of code that runs child processes: scripts in a folder of
// their own that is put first on PATH, each recording its arguments exactly and then answering
// as the test says.
//   testkit::StandInTools tools;
//   tools.add("mdls", "printf '%s\\n' 'WeChat'");   // sh code; "$@" holds the arguments
//   ... code under test runs `mdls -raw ... /Applications/WeChat.app` ...
//   EXPECT_EQ(tools.calls(), (Calls{{"mdls", "-raw", ...}}));
// PATH is restored when the object goes. Changing the environment is not thread-safe: create it
// while no other thread of the test reads the environment.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/wait_limit.hpp"

namespace kestrival::testkit {

class StandInTools {
 public:
  using Call = std::vector<std::string>;  // the tool's name, then its arguments

  // `keep_path`: whether the previous PATH stays after the folder (false: only the stand-ins are
  // found, so a tool not added is missing).
  explicit StandInTools(bool keep_path = true);

  // Adds (or replaces) the tool `name`: it records its call, then runs `body` as sh code with
  // the call's arguments in "$@"; its exit status is the body's.
  void add(const std::string& name, const std::string& body = "exit 0");

  // Every call recorded so far, in the order they were made.
  [[nodiscard]] std::vector<Call> calls() const;
  [[nodiscard]] const std::filesystem::path& bin() const { return bin_; }

 private:
  TempDir dir_;
  std::filesystem::path bin_;
  std::filesystem::path log_;
  ScopedEnv env_;
};

// Children of this process that have ended and are not reaped yet (zombies), waiting at most
// `limit` in real time for there to be none; returns how many are left.
[[nodiscard]] std::size_t zombie_children(std::chrono::milliseconds limit = kWaitLimit);

}  // namespace kestrival::testkit
