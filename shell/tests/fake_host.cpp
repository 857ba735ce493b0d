/*
 * Keeps what the tests' host was asked to do. Desktop operations arrive through the watcher and
 * opens through open(); both pass record(), which logs the call before deciding whether it fails.
 * Events go to their own list, not to the calls. One mutex guards this state, and readers return
 * copies.
 */
#include "fake_host.hpp"

#include <fmt/format.h>

namespace kestrival::shell {

// The desktop's watcher is this host's record, which is made only after the desktop: the desktop
// calls its watcher only from its members' calls, none of which comes before this host is made.
FakeHost::FakeHost()
    : InMemoryDesktop([this](std::string_view operation, std::string call) {
        // The mutex is not recursive: a member holding it must not call a desktop member that
        // reports here.
        std::lock_guard lock(mutex_);
        return record(operation, std::move(call));
      }) {}

void FakeHost::fail_on(std::string operation) {
  std::lock_guard lock(mutex_);
  failing_.insert(std::move(operation));
}

std::vector<std::string> FakeHost::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeHost::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<FakeHost::Event> FakeHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<int> FakeHost::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::vector<std::string> FakeHost::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void FakeHost::exit(int code) {
  exit_request_.note();
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("exit {}", code));
  // A second exit overwrites the code, while the calls keep both.
  exit_code_ = code;
}

HostResult<void> FakeHost::record(std::string_view operation, std::string call) {
  calls_.push_back(std::move(call));
  if (failing_.contains(operation)) return fail(fmt::format("{} failed", operation));
  return {};
}

HostResult<void> FakeHost::open(std::string_view path_or_url) {
  std::lock_guard lock(mutex_);
  if (auto recorded = record("open", fmt::format("open {}", path_or_url)); !recorded)
    return fail(recorded.error());
  // After fail_on("open"), calls() shows the attempt but opened() does not.
  opened_.emplace_back(path_or_url);
  return {};
}

void FakeHost::emit_to(std::string_view label, std::string_view event, const json::Value& payload) {
  std::lock_guard lock(mutex_);
  // With no result to return, a failure shows only as an event absent from events().
  if (failing_.contains("emit")) return;
  events_.push_back({std::string(label), std::string(event), payload});
}

void FakeHost::emit_all(std::string_view event, const json::Value& payload) {
  // emit_to() takes the lock, so it must not be held here.
  emit_to("*", event, payload);
}

}  // namespace kestrival::shell
