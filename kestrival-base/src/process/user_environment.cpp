/*
 * Records the environment variables this process sets for itself, so that child programs can be
 * started without them. A variable counts as own only while its live value equals the recorded
 * one; both the listing and the command builder filter by that test. One mutex guards the record,
 * and each function here that touches it takes the lock itself.
 */
#include "kestrival/base/user_environment.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

extern char** environ;

namespace kestrival::process {
namespace {

struct OwnVariables {
  std::mutex mutex;
  std::map<std::string, std::string> values;  // what the client set, by name
};

OwnVariables& own_variables() {
  static OwnVariables own;
  return own;
}

// The names whose value is still the one the client set (a later change is someone's own).
std::vector<std::string> own_names_in_effect() {
  OwnVariables& own = own_variables();
  const std::lock_guard lock(own.mutex);
  std::vector<std::string> names;
  for (const auto& [name, value] : own.values) {
    const char* current = std::getenv(name.c_str());
    if (current && value == current) names.push_back(name);
  }
  return names;
}

}  // namespace

void set_own_variable(const std::string& name, const std::string& value) {
  OwnVariables& own = own_variables();
  const std::lock_guard lock(own.mutex);
  const char* current = std::getenv(name.c_str());
  const auto set = own.values.find(name);
  const bool still_own = set != own.values.end() && current && set->second == current;
  // A value that is not ours wins: it stays, and its record goes, so children will see it. After
  // A=1 is set here and changed elsewhere to A=2, a call with A=3 leaves A=2. A variable that is
  // currently unset is set, recorded before or not.
  if (current && !still_own) {
    if (set != own.values.end()) own.values.erase(set);
    return;
  }
  ::setenv(name.c_str(), value.c_str(), 1);
  own.values.insert_or_assign(name, value);
}

std::vector<std::string> user_environment() {
  const std::vector<std::string> own = own_names_in_effect();
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry = *e;
    // Without a '=', find gives npos and the whole entry is taken as the name.
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::ranges::find(own, name) == own.end()) entries.emplace_back(entry);
  }
  return entries;
}

Command user_program(std::filesystem::path program) {
  Command command(std::move(program));
  for (std::string& name : own_names_in_effect())
    command.env_remove(std::move(name));
  return command;
}

}  // namespace kestrival::process
