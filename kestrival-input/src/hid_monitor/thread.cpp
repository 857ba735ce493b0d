// The monitor thread: access wait, manager set-up with open retries, then the HID callbacks and
// the motion flush on this thread until stopped.
#include <algorithm>
#include <utility>

#include "hid_monitor/monitor_ctx.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/base/sync/errors.hpp"
#include "kestrival/base/sync/wait.hpp"
#include "kestrival/input/hid_monitor.hpp"

namespace kestrival::input {

namespace hid = platform::hid;
using hid_monitor::kLogTarget;

namespace {

constexpr std::string_view kThreadName = "kestrival-hid-monitor";

// Asks for access at most once, when the answer is still unknown, then polls until it is granted.
// A refusal does not end the wait, so access given later still starts the monitor; a stop leaves
// through the exception thrown by the sleep.
void wait_for_access(const sync::Context& ctx, hid::System& system,
                     const HidMonitorTimings& timings) {
  if (system.check_listen_access() == hid::Access::Unknown) system.request_listen_access();
  while (system.check_listen_access() != hid::Access::Granted)
    (void)sync::sleep_for(ctx, timings.access_retry);
}

// Opens `manager`, retrying until it opens; only the first failure is logged.
void open_with_retries(const sync::Context& ctx, hid::Manager& manager,
                       const HidMonitorTimings& timings) {
  std::int32_t status = manager.open();
  if (status == 0) return;
  // A failed open is also closed, here and in the loop, before the next attempt.
  manager.close();
  log::warn(kLogTarget, "无法打开 Kestrival HID 监听 (ret=0x{:x})",
            static_cast<std::uint32_t>(status));
  for (;;) {
    (void)sync::sleep_for(ctx, timings.open_retry);
    if (manager.open() == 0) return;
    manager.close();
  }
}

// Undoes the schedule and the open on every way out, a stop included.
struct ScheduledManager {
  // Not owned: the manager has to outlive this guard.
  hid::Manager& manager;
  ~ScheduledManager() {
    manager.unschedule();
    manager.close();
  }
};

// Alternates between HID callbacks and motion flushes until the manager reports that it finished
// or a stop unwinds the thread. With a 10 ms period, a flush due at 100 but run at 135 is followed
// by one at 145, with no burst to catch up.
void run_callbacks(const sync::Context& ctx, hid::Manager& manager, hid_monitor::MonitorCtx& state,
                   const HidMonitorTimings& timings) {
  sync::Clock& clock = ctx.clock();
  auto next_flush = clock.now() + timings.motion_flush;
  for (;;) {
    if (manager.run_until(ctx, next_flush) == hid::RunResult::Finished) return;
    const auto now = clock.now();
    // Woken before the deadline: waits again for the same deadline, so early returns do not
    // postpone the flush.
    if (now < next_flush) continue;
    state.flush_motion();
    // A repeating timer that fell behind fires once and keeps its period from now on.
    next_flush = std::max(next_flush + timings.motion_flush, now + timings.motion_flush);
  }
}

void monitor_devices(const sync::Context& ctx, hid::System& system,
                     sync::mpsc::Sender<MouseInputEvent> events, const HidMonitorTimings& timings) {
  wait_for_access(ctx, system, timings);
  auto manager = system.create_manager(hid_monitor::kMouseProduct);
  if (!manager) {
    log::warn(kLogTarget, "IOHIDManagerCreate 返回空，无法启动硬件按键监听");
    return;
  }
  open_with_retries(ctx, *manager, timings);
  // Declared before the guard below, so it is destroyed after the guard has unscheduled the
  // manager that calls into it.
  hid_monitor::MonitorCtx state(std::move(events));
  manager->schedule(state);
  ScheduledManager scheduled{*manager};
  run_callbacks(ctx, *manager, state, timings);
}

}  // namespace

namespace macos {

// The task keeps references to `system` and `clock`, so both have to outlive the returned handle's
// thread.
std::optional<MacHidMonitorHandle> start_hid_monitor(hid::System& system, sync::Clock& clock,
                                                     sync::mpsc::Sender<MouseInputEvent> events,
                                                     HidMonitorTimings timings) {
  auto task = sync::Task::spawn(
      std::string(kThreadName), sync::Context(clock),
      [&system, events = std::move(events), timings](const sync::Context& ctx) mutable {
        monitor_devices(ctx, system, std::move(events), timings);
      });
  if (!task) {
    log::warn(kLogTarget, "无法启动 HID 监听线程: {}", task.error().message());
    return std::nullopt;
  }
  return MacHidMonitorHandle(std::move(*task));
}

// The exchange empties `other`; a plain move would leave its optional engaged, and its destructor
// would then stop a moved-from task.
MacHidMonitorHandle::MacHidMonitorHandle(MacHidMonitorHandle&& other) noexcept
    : task_(std::exchange(other.task_, std::nullopt)) {}

MacHidMonitorHandle& MacHidMonitorHandle::operator=(MacHidMonitorHandle&& other) noexcept {
  if (this != &other) {
    // Ends the thread this handle already runs before taking over the other one.
    stop();
    task_ = std::exchange(other.task_, std::nullopt);
  }
  return *this;
}

MacHidMonitorHandle::~MacHidMonitorHandle() {
  stop();
}

// Blocks until the thread has ended, and does nothing on an empty or already stopped handle.
void MacHidMonitorHandle::stop() {
  if (!task_) return;
  // Comes before the join, which has no deadline and would otherwise wait on a thread nobody told
  // to stop.
  task_->abort();
  // No deadline: the thread notices the stop in its current wait and ends promptly.
  (void)task_->join(sync::Context(sync::system_clock()));
  task_.reset();
}

}  // namespace macos

HidMonitorHandle HidMonitorHandle::start(hid::System& system, sync::Clock& clock,
                                         sync::mpsc::Sender<MouseInputEvent> events,
                                         HidMonitorTimings timings) {
  // If the thread could not start, the handle is simply empty and its stop does nothing.
  return HidMonitorHandle(macos::start_hid_monitor(system, clock, std::move(events), timings));
}

void HidMonitorHandle::stop() {
  // Emptied first, so a second stop finds nothing to do.
  auto platform = std::exchange(platform_, std::nullopt);
  if (platform) platform->stop();
}

}  // namespace kestrival::input
