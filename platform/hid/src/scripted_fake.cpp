/*
 * Plays a scripted HID system to its user: script calls change one shared State under its mutex
 * and, when a manager is live, queue events in that manager's channel. The thread in run_until()
 * takes the events out one by one and passes them to the scheduled callbacks with the mutex
 * released. Removals and values are queued only for devices the manager has already reported, and
 * reporting needs it open and scheduled. Each finished callback raises the counter that
 * wait_callbacks() sleeps on.
 */
#include "kestrival/platform/hid/scripted_fake.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "kestrival/base/sync/mpsc.hpp"

namespace kestrival::platform::hid {

namespace {

struct Matched {
  DeviceRef device;
  DeviceInfo info;
};
struct Removed {
  DeviceRef device;
};
using Event = std::variant<Matched, Removed, InputValue>;

// Reads entry number `taken`, clamped to the last one, then counts the call: with two answers,
// calls 1, 2 and 3 read indexes 0, 1 and 1. `answers` must not be empty, since size() - 1 would
// wrap around.
template <class T>
T next_answer(std::vector<T>& answers, std::size_t& taken) {
  const T answer = answers[std::min(taken, answers.size() - 1)];
  ++taken;
  return answer;
}

}  // namespace

class ScriptedManager;

// Held through shared_ptr by the ScriptedHid and its managers, so a manager that outlives the
// ScriptedHid still has a mutex to lock.
struct ScriptedHid::State {
  mutable std::mutex mutex;
  mutable std::condition_variable callbacks_changed;

  std::vector<Access> access_answers{Access::Granted};
  std::size_t access_checks = 0;
  std::size_t access_requests = 0;
  bool create_fails = false;
  std::vector<std::int32_t> open_results{0};
  std::size_t open_calls = 0;
  std::size_t close_calls = 0;
  std::size_t callbacks_run = 0;

  // Grows by 0x10 per plug and is never reused, so the map below, ordered by key, iterates in plug
  // order: 0x1000, 0x1010, 0x1020.
  DeviceRef next_device = 0x1000;
  std::map<DeviceRef, DeviceInfo> devices;

  // The live manager, if any (guarded by `mutex`).
  ScriptedManager* manager = nullptr;
  bool scheduled = false;
};

class ScriptedManager final : public Manager {
 public:
  ScriptedManager(std::shared_ptr<ScriptedHid::State> state, std::string product)
      : ScriptedManager(std::move(state), std::move(product), sync::mpsc::channel<Event>()) {}

  ~ScriptedManager() override {
    std::lock_guard lock(state_->mutex);
    // A later create_manager() may have put another manager here, which must stay registered.
    if (state_->manager == this) {
      state_->manager = nullptr;
      state_->scheduled = false;
    }
  }

  std::int32_t open() override {
    std::lock_guard lock(state_->mutex);
    const std::int32_t result = next_answer(state_->open_results, state_->open_calls);
    open_ = result == 0;
    // open() and schedule() may come in either order; whichever completes the pair reports the
    // devices already plugged.
    if (open_ && scheduled_) report_present_locked();
    return result;
  }

  void close() override {
    std::lock_guard lock(state_->mutex);
    ++state_->close_calls;
    open_ = false;
    // Forgotten here, so that devices still present are matched again after the next open().
    reported_.clear();
  }

  void schedule(Callbacks& callbacks) override {
    std::lock_guard lock(state_->mutex);
    callbacks_ = &callbacks;
    scheduled_ = true;
    state_->scheduled = true;
    if (open_) report_present_locked();
  }

  void unschedule() override {
    std::lock_guard lock(state_->mutex);
    scheduled_ = false;
    state_->scheduled = false;
    callbacks_ = nullptr;
  }

  RunResult run_until(const sync::Context& ctx, sync::Clock::time_point deadline) override {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        // Checked before each wait, so a callback that calls unschedule() ends the loop once it
        // returns, even with events still queued.
        if (!scheduled_) return RunResult::Finished;
      }
      auto event = rx_.recv(ctx.child_until(deadline));
      if (!event) return RunResult::TimedOut;  // the channel never closes while we own a sender
      dispatch(*event);
    }
  }

  // The script's entry points, with the state's mutex held.
  void device_plugged_locked(DeviceRef device, const DeviceInfo& info) {
    if (open_ && scheduled_ && matches(info)) report_locked(device, info);
  }
  void device_unplugged_locked(DeviceRef device) {
    // Only a reported device gives a removal; erasing it also stops its later values.
    if (reported_.erase(device) > 0) (void)tx_.send(Removed{device});
  }
  void value_locked(const InputValue& value) {
    if (reported_.contains(value.device)) (void)tx_.send(value);
  }

 private:
  ScriptedManager(std::shared_ptr<ScriptedHid::State> state, std::string product,
                  std::pair<sync::mpsc::Sender<Event>, sync::mpsc::Receiver<Event>> channel)
      : state_(std::move(state)),
        product_(std::move(product)),
        tx_(std::move(channel.first)),
        rx_(std::move(channel.second)) {}

  bool matches(const DeviceInfo& info) const { return info.product == product_; }

  void report_locked(DeviceRef device, const DeviceInfo& info) {
    // insert() refuses a device already in the set, so scheduling again while open queues no
    // second match.
    if (reported_.insert(device).second) (void)tx_.send(Matched{device, info});
  }

  void report_present_locked() {
    for (const auto& [device, info] : state_->devices)
      if (matches(info)) report_locked(device, info);
  }

  void dispatch(const Event& event) {
    // The pointer is copied under the mutex and used without it: std::mutex is not recursive, and
    // a callback may call the manager or the script. The Callbacks object must outlive a call
    // already under way.
    Callbacks* callbacks = nullptr;
    {
      std::lock_guard lock(state_->mutex);
      callbacks = callbacks_;
    }
    // Unscheduled between the receive and this point: the event is dropped and not counted.
    if (callbacks == nullptr) return;
    if (const auto* m = std::get_if<Matched>(&event)) callbacks->device_matched(m->device, m->info);
    if (const auto* r = std::get_if<Removed>(&event)) callbacks->device_removed(r->device);
    if (const auto* v = std::get_if<InputValue>(&event)) callbacks->input_value(*v);
    // Counted after the callback has returned, so a test woken from wait_callbacks() sees what the
    // callback wrote.
    std::lock_guard lock(state_->mutex);
    ++state_->callbacks_run;
    state_->callbacks_changed.notify_all();
  }

  std::shared_ptr<ScriptedHid::State> state_;
  std::string product_;
  sync::mpsc::Sender<Event> tx_;
  sync::mpsc::Receiver<Event> rx_;
  // These four members are guarded by the state's mutex; rx_ is used without it.
  bool open_ = false;
  bool scheduled_ = false;
  Callbacks* callbacks_ = nullptr;
  std::set<DeviceRef> reported_;  // devices this manager has reported as matched
};

ScriptedHid::ScriptedHid() : state_(std::make_shared<State>()) {}
ScriptedHid::~ScriptedHid() = default;

Access ScriptedHid::check_listen_access() {
  std::lock_guard lock(state_->mutex);
  return next_answer(state_->access_answers, state_->access_checks);
}

void ScriptedHid::request_listen_access() {
  std::lock_guard lock(state_->mutex);
  ++state_->access_requests;
}

std::unique_ptr<Manager> ScriptedHid::create_manager(std::string_view product) {
  std::lock_guard lock(state_->mutex);
  if (state_->create_fails) return nullptr;
  auto manager = std::make_unique<ScriptedManager>(state_, std::string(product));
  // The newest manager takes over: an earlier one still alive gets no further script events.
  state_->manager = manager.get();
  return manager;
}

void ScriptedHid::set_access_answers(std::vector<Access> answers) {
  std::lock_guard lock(state_->mutex);
  // An empty list is ignored, as next_answer() needs an entry. The count of checks is not reset:
  // after one check, a new list is read from its second entry.
  if (!answers.empty()) state_->access_answers = std::move(answers);
}

std::size_t ScriptedHid::access_checks() const {
  std::lock_guard lock(state_->mutex);
  return state_->access_checks;
}

std::size_t ScriptedHid::access_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->access_requests;
}

void ScriptedHid::set_create_fails(bool fails) {
  std::lock_guard lock(state_->mutex);
  state_->create_fails = fails;
}

void ScriptedHid::set_open_results(std::vector<std::int32_t> results) {
  std::lock_guard lock(state_->mutex);
  if (!results.empty()) state_->open_results = std::move(results);
}

std::size_t ScriptedHid::open_calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_calls;
}

std::size_t ScriptedHid::close_calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->close_calls;
}

bool ScriptedHid::manager_exists() const {
  std::lock_guard lock(state_->mutex);
  return state_->manager != nullptr;
}

bool ScriptedHid::manager_scheduled() const {
  std::lock_guard lock(state_->mutex);
  return state_->scheduled;
}

DeviceRef ScriptedHid::plug(DeviceInfo info) {
  std::lock_guard lock(state_->mutex);
  const DeviceRef device = state_->next_device;
  state_->next_device += 0x10;
  state_->devices.emplace(device, info);
  if (state_->manager != nullptr) state_->manager->device_plugged_locked(device, info);
  return device;
}

void ScriptedHid::unplug(DeviceRef device) {
  std::lock_guard lock(state_->mutex);
  state_->devices.erase(device);
  if (state_->manager != nullptr) state_->manager->device_unplugged_locked(device);
}

void ScriptedHid::send_value(DeviceRef device, std::uint32_t usage_page, std::uint32_t usage,
                             std::int64_t value) {
  std::lock_guard lock(state_->mutex);
  if (state_->manager != nullptr)
    state_->manager->value_locked(InputValue{device, usage_page, usage, value});
}

std::size_t ScriptedHid::callbacks_run() const {
  std::lock_guard lock(state_->mutex);
  return state_->callbacks_run;
}

// `count` is a total since construction: after two callbacks, waiting for one more takes 3. A
// total already reached returns at once; false means the limit ran out first.
bool ScriptedHid::wait_callbacks(std::size_t count, std::chrono::milliseconds real_limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->callbacks_changed.wait_for(lock, real_limit,
                                            [&] { return state_->callbacks_run >= count; });
}

}  // namespace kestrival::platform::hid
