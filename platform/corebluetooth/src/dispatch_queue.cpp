#include "dispatch_queue.hpp"

namespace kestrival::platform::corebluetooth {

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label) {
  return detail::SerialQueue::create(std::move(label));
}

namespace detail {

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label) {
  auto core = std::make_shared<Core>();
  std::shared_ptr<SerialQueue> queue(new SerialQueue(label, core));
  // Waits without a deadline read the system clock, so they never count as waiters of a
  // ManualClock that a test drives.
  auto task = sync::Task::spawn(label, sync::Context(sync::system_clock()),
                                [core](const sync::Context& ctx) { run(*core, ctx); });
  if (!task) return nullptr;
  queue->thread_.emplace(std::move(*task));
  return queue;
}

void SerialQueue::run(Core& core, const sync::Context& ctx) {
  std::unique_lock lock(core.mutex);
  core.thread = std::this_thread::get_id();
  for (;;) {
    sync::detail::wait_locked(ctx, sync::Clock::never(), lock, core.wakers,
                              [&] { return core.closed || !core.tasks.empty(); });
    if (core.closed) return;
    auto task = std::move(core.tasks.front());
    core.tasks.pop_front();
    core.running = true;
    lock.unlock();
    task();
    task = {};  // whatever it held goes before the queue counts as idle
    lock.lock();
    core.running = false;
  }
}

SerialQueue::~SerialQueue() {
  std::deque<sync::UniqueFunction<void()>> dropped;  // destroyed after the lock is released
  {
    std::lock_guard lock(core_->mutex);
    core_->closed = true;
    dropped.swap(core_->tasks);
    core_->wakers.wake_all();
  }
  if (!thread_) return;
  // The last reference may go inside one of the queue's own tasks: the thread then ends by
  // itself once that task returns.
  if (is_current()) {
    thread_->detach();
    return;
  }
  thread_->join(sync::Context(sync::system_clock()));
}

bool SerialQueue::async(sync::UniqueFunction<void()> task) {
  std::lock_guard lock(core_->mutex);
  if (core_->closed) return false;
  core_->tasks.push_back(std::move(task));
  core_->wakers.wake_all();
  return true;
}

bool SerialQueue::is_current() const {
  std::lock_guard lock(core_->mutex);
  return core_->thread == std::this_thread::get_id();
}

bool SerialQueue::idle() const {
  std::lock_guard lock(core_->mutex);
  return core_->tasks.empty() && !core_->running;
}

}  // namespace detail
}  // namespace kestrival::platform::corebluetooth
