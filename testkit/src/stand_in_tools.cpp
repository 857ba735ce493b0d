/*
 * Replaces command-line tools with shell scripts: add() writes one into a private bin folder that
 * comes first on PATH, the script logs its name and arguments before it runs the given body, and
 * calls() splits the log back into calls. Apart from that, zombie_children() counts ended child
 * processes that this process has not reaped.
 */
#include "kestrival/testkit/stand_in_tools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "kestrival/testkit/file_text.hpp"

namespace kestrival::testkit {
namespace {

// Quotes `text` for sh inside single quotes.
std::string sh_quote(const std::string& text) {
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
  // escaped quote and opens the string again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

StandInTools::StandInTools(bool keep_path) : bin_(dir_ / "bin"), log_(dir_ / "calls") {
  std::filesystem::create_directory(bin_);
  std::ofstream(log_).close();
  const char* path = std::getenv("PATH");
  // Without keep_path only the scripts are on PATH, so a body that needs a system tool must name
  // it by its full path.
  env_.set("PATH", keep_path && path ? bin_.string() + ":" + path : bin_.string());
}

void StandInTools::add(const std::string& name, const std::string& body) {
  const std::filesystem::path script = bin_ / name;
  {
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    // Each argument ends with a NUL; a record separator and a NUL end the call.
    out << "#!/bin/sh\n"
        << "{ printf '%s\\0' " << sh_quote(name) << " \"$@\"; printf '\\036\\0'; } >> "
        << sh_quote(log_.string()) << "\n"
        << body << "\n";
  }
  ::chmod(script.c_str(), 0755);
}

std::vector<StandInTools::Call> StandInTools::calls() const {
  const std::string bytes = testkit::read_file(log_);
  std::vector<Call> calls;
  Call current;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    std::string token = bytes.substr(start, end - start);
    // Closes the current call; tokens after the last separator belong to a call still being logged
    // and are dropped.
    if (token == "\036") {
      calls.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(std::move(token));
    }
  }
  return calls;
}

std::size_t zombie_children(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const std::string self = std::to_string(::getpid());
  for (;;) {
    std::size_t zombies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      // /proc/<pid>/stat: "pid (name) state ppid ..."; the name may hold spaces and parentheses.
      const std::string stat = testkit::read_file(entry.path() / "stat");
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::string state, ppid;
      rest >> state >> ppid;
      if (ppid == self && state == "Z") ++zombies;
    }
    // Scans again every 10 ms, which gives children about to be reaped time to go; a limit of 0
    // still scans once.
    if (zombies == 0 || std::chrono::steady_clock::now() >= end) return zombies;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace kestrival::testkit
