// A program a test runs to its end, both of its output streams read as they come, so that a
// chatty program never blocks on a full pipe and the test can act on what it has printed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kestrival::testkit {

struct ChildRun {
  int status = -1000;  // exit status; -signal when killed; -1000 when it did not end in time
  std::string out;
  std::string err;
};

struct ChildSpec {
  std::vector<std::string> argv;                         // argv[0] is the program's path
  std::vector<std::pair<std::string, std::string>> env;  // set in the child alone
  // After each chunk read: the child's process id and what it has printed so far.
  std::function<void(pid_t, const ChildRun&)> on_output;
  std::chrono::seconds limit{60};  // then the child is killed and its status stays -1000
};

ChildRun run_child(const ChildSpec& spec);

}  // namespace kestrival::testkit
