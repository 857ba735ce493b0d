// Waiting until the engine has nothing in flight is one count over its channels, its blocking
// pool and its HUD timers, each piece counted before it can start and done after what it handed
// on.
#include "engine_lifetime.hpp"

#include <list>
#include <optional>
#include <thread>
#include <utility>

#include "engine/state/parts.hpp"
#include "kestrival/core/engine/control/connection.hpp"

namespace kestrival::core::engine {
namespace {

// A hide that has come due counts only once the timer thread takes it.
bool no_hide_due(EngineRuntime& runtime) {
  std::lock_guard lock(runtime.tasks_mutex);
  return !runtime.timers || runtime.timers->due_none();
}

void join(std::optional<sync::Task>& task) {
  if (!task) return;
  task->abort();
  (void)task->join(sync::Context(sync::system_clock()));
  task.reset();
}

}  // namespace

void teardown(const KestrivalEngine& engine) {
  EngineRuntime& runtime = *parts(engine).runtime;
  std::list<sync::Task> tasks;
  std::unique_ptr<sync::TimerService> timers;
  {
    std::lock_guard lock(runtime.tasks_mutex);
    runtime.ended = true;
    tasks.swap(runtime.tasks);
    timers.swap(runtime.timers);
  }
  runtime.root.stop();
  timers.reset();  // pending hides are dropped; a running one finishes first
  shutdown(engine, sync::Context(sync::system_clock()));
  for (auto& task : tasks) {
    std::optional<sync::Task> one(std::move(task));
    join(one);
  }
}

bool wait_idle(const KestrivalEngine& engine, std::chrono::milliseconds real_limit) {
  const auto until = std::chrono::steady_clock::now() + real_limit;
  EngineRuntime& runtime = *parts(engine).runtime;
  const sync::WorkCount& work = *runtime.pool->work_count();
  for (;;) {
    if (!work.wait_none(until)) return false;
    if (no_hide_due(runtime) && work.in_flight() == 0) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();  // the timer thread is about to take what came due
  }
}

}  // namespace kestrival::core::engine
