// FakeHost: the shell's tests' Host, an InMemoryDesktop whose every call is recorded in order and
// any operation of which can be made to fail by its name; what is opened, the events sent to the
// pages and the exit code are kept. Its windows, monitors, cursor, tray and file dialog are the
// desktop's, set and read through the desktop's own members.
//
// Threads: members may be called from any thread. The main thread is the thread that made the
// host: tests run what was posted with `main_thread().run_pending()`.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestrival/shell/host.hpp"
#include "kestrival/shell/in_memory_desktop.hpp"

namespace kestrival::shell {

class FakeHost final : public InMemoryDesktop, public Host, Opener, Emitter {
 public:
  struct Event {
    std::string label = {};  // "*" for every window
    std::string name = {};
    json::Value payload = {};
    bool operator==(const Event&) const = default;
  };

  FakeHost();

  // The named operation ("show", "cursor_position", "tray.set_text", "open", "emit", ...) fails
  // from now on.
  void fail_on(std::string operation);
  // Every call so far, in order: "show hud", "set_position hud 634,708", ...
  [[nodiscard]] std::vector<std::string> calls() const;
  void clear_calls();
  [[nodiscard]] std::vector<Event> events() const;
  [[nodiscard]] std::optional<int> exit_code() const;
  [[nodiscard]] std::vector<std::string> opened() const;

  shell::Windows& windows() override { return InMemoryDesktop::windows(); }
  shell::Tray& tray() override { return InMemoryDesktop::tray(); }
  shell::Dialogs& dialogs() override { return InMemoryDesktop::dialogs(); }
  Opener& opener() override { return *this; }
  Emitter& emitter() override { return *this; }
  platform::AppIcon& app_icon() override { return InMemoryDesktop::app_icon(); }
  sync::MainThread& main_thread() override { return InMemoryDesktop::main_thread(); }
  void exit(int code) override;
  std::optional<std::chrono::steady_clock::time_point> exit_requested_at() const override {
    return exit_request_.at();
  }

 private:
  HostResult<void> open(std::string_view path_or_url) override;
  void emit_to(std::string_view label, std::string_view event, const json::Value& payload) override;
  void emit_all(std::string_view event, const json::Value& payload) override;

  // Records `call`; an error when its operation was made to fail. Under the lock.
  HostResult<void> record(std::string_view operation, std::string call);

  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> failing_;
  std::vector<std::string> calls_;
  std::vector<Event> events_;
  std::vector<std::string> opened_;
  std::optional<int> exit_code_;
  FirstRequest exit_request_;
};

}  // namespace kestrival::shell
