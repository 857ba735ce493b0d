// Waiting until the engine has nothing in flight: one count over its channels, its blocking pool
// and its HUD timers, each piece counted before it can start and done after what it handed on.
#include <thread>

#include "engine/state/parts.hpp"
#include "kestrival/core/engine/state/handle.hpp"

namespace kestrival::core::engine {
namespace {

// A hide that has come due counts only once the timer thread takes it.
bool no_hide_due(EngineRuntime& runtime) {
  std::lock_guard lock(runtime.tasks_mutex);
  return !runtime.timers || runtime.timers->due_none();
}

}  // namespace

bool KestrivalEngine::wait_idle(std::chrono::milliseconds real_limit) const {
  const auto until = std::chrono::steady_clock::now() + real_limit;
  const sync::WorkCount& work = *parts_->runtime->pool->work_count();
  for (;;) {
    if (!work.wait_none(until)) return false;
    if (no_hide_due(*parts_->runtime) && work.in_flight() == 0) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();  // the timer thread is about to take what came due
  }
}

}  // namespace kestrival::core::engine
