// A scripted HID system for tests and the simulated mouse: devices plugged and unplugged, input
// values, access answers and open failures as the test scripts them, delivered to the manager's
// callbacks on the thread that runs it, in script order.
//
//   platform::hid::ScriptedHid hid;
//   auto mouse = hid.plug({.product = "Kestrival Mouse"});
//   hid.send_value(mouse, 0x09, 1, 1);                 // button 1 pressed
//   ASSERT_TRUE(hid.wait_callbacks(2));                 // matching + value have run
//
// Like the system's manager, a manager reports only devices whose product matches its own, and
// reports the devices already present once it is open and scheduled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kestrival/platform/hid.hpp"

namespace kestrival::platform::hid {

class ScriptedHid final : public System {
 public:
  ScriptedHid();
  ~ScriptedHid() override;

  Access check_listen_access() override;
  void request_listen_access() override;
  std::unique_ptr<Manager> create_manager(std::string_view product) override;

  // Answers of successive access checks; the last one repeats. Default: Granted.
  void set_access_answers(std::vector<Access> answers);
  std::size_t access_checks() const;
  std::size_t access_requests() const;

  // create_manager() answers none while set.
  void set_create_fails(bool fails);
  // Statuses of successive open() calls; the last one repeats. Default: 0 (success).
  void set_open_results(std::vector<std::int32_t> results);
  std::size_t open_calls() const;
  std::size_t close_calls() const;
  // Whether a manager made by create_manager() still exists / is scheduled on a run loop.
  bool manager_exists() const;
  bool manager_scheduled() const;

  // The script. Devices stay present until unplugged, whether or not a manager exists.
  DeviceRef plug(DeviceInfo info);
  void unplug(DeviceRef device);
  void send_value(DeviceRef device, std::uint32_t usage_page, std::uint32_t usage,
                  std::int64_t value);

  // Callbacks that have run (and returned) so far, and a wait (in real time) for at least `count`.
  std::size_t callbacks_run() const;
  [[nodiscard]] bool wait_callbacks(
      std::size_t count, std::chrono::milliseconds real_limit = std::chrono::seconds(10)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrival::platform::hid
