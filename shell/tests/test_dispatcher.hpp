// A small command table for the bridge's tests:
//   echo      answers its arguments
//   refuse    rejects with the text in args.text
//   hold      blocks until release() (bodies block for minutes in the real table)
//   in_place  runs on the main thread and answers whether it did
//   throws    a body that breaks its contract by throwing
#pragma once

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "kestrival/shell/bridge.hpp"

namespace kestrival::shell::testing_support {

class TestDispatcher final : public CommandDispatcher {
 public:
  explicit TestDispatcher(sync::MainThread& main) : main_(main) {}

  std::optional<Runs> find(std::string_view command) const override {
    if (command == "in_place") return Runs::InPlace;
    if (command == "echo" || command == "refuse" || command == "hold" || command == "throws")
      return Runs::OnItsOwnThread;
    return std::nullopt;
  }

  Outcome run(const Call& call) override {
    {
      std::lock_guard lock(mutex_);
      last_window_ = call.window;
      if (!main_.on_owner_thread()) ++off_main_;
    }
    if (call.command == "echo") return call.args;
    if (call.command == "refuse") {
      const auto* text = call.args.find("text");
      return fail(text && text->get_string() ? *text->get_string() : std::string("no text"));
    }
    if (call.command == "hold") {
      std::unique_lock lock(mutex_);
      ++holding_;
      released_.wait(lock, [&] { return released_now_; });
      return json::Value(nullptr);
    }
    if (call.command == "throws") throw std::runtime_error("broken body");
    return json::Value(main_.on_owner_thread());
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_now_ = true;
    released_.notify_all();
  }
  int holding() {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  int off_main() {
    std::lock_guard lock(mutex_);
    return off_main_;
  }
  std::string last_window() {
    std::lock_guard lock(mutex_);
    return last_window_;
  }

 private:
  sync::MainThread& main_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool released_now_ = false;
  int holding_ = 0;
  int off_main_ = 0;
  std::string last_window_;
};

}  // namespace kestrival::shell::testing_support
