#include "kestrival/base/sync/main_thread.hpp"

namespace kestrival::sync {

namespace detail {

bool MainQueue::post(UniqueFunction<void()> fn, bool urgent) {
  UniqueFunction<void()> refused;  // dropped on return, outside the lock
  std::lock_guard lock(mutex);
  if (quit) {
    refused = std::move(fn);
    return false;
  }
  queue.push_back(std::move(fn));
  if (urgent) urgent_through = queue.size();
  // Woken under the lock: once it is released the owner may run the function and destroy the
  // MainThread, and with it what the wake-up uses.
  wake.notify_one();
  if (urgent && urgent_wakeup)
    urgent_wakeup();
  else if (wakeup)
    wakeup();
  return true;
}

UniqueFunction<void()> MainQueue::pop_locked() {
  auto fn = std::move(queue.front());
  queue.pop_front();
  if (urgent_through > 0) --urgent_through;
  return fn;
}

}  // namespace detail

MainThread::~MainThread() {
  std::deque<UniqueFunction<void()>> dropped;  // destroyed outside the lock: they may hold posters
  std::function<void()> wakeup;
  std::lock_guard lock(queue_->mutex);
  queue_->quit = true;
  std::function<void()> urgent_wakeup;
  dropped.swap(queue_->queue);
  queue_->urgent_through = 0;
  wakeup.swap(queue_->wakeup);
  urgent_wakeup.swap(queue_->urgent_wakeup);
}

void MainThread::set_wakeup(std::function<void()> wakeup) {
  std::lock_guard lock(queue_->mutex);
  queue_->wakeup = std::move(wakeup);
}

void MainThread::set_urgent_wakeup(std::function<void()> wakeup) {
  std::lock_guard lock(queue_->mutex);
  queue_->urgent_wakeup = std::move(wakeup);
}

void MainThread::run_urgent() {
  auto& q = *queue_;
  std::unique_lock lock(q.mutex);
  // What an urgent function posts urgently waits for the next call, as in run_pending().
  for (std::size_t left = q.urgent_through; left > 0 && q.urgent_through > 0 && !q.quit; --left) {
    auto fn = q.pop_locked();
    lock.unlock();
    fn();
    fn = {};
    lock.lock();
  }
}

void MainThread::run_pending() {
  auto& q = *queue_;
  std::unique_lock lock(q.mutex);
  for (std::size_t left = q.queue.size(); left > 0 && !q.quit; --left) {
    auto fn = q.pop_locked();
    lock.unlock();
    fn();
    fn = {};
    lock.lock();
  }
}

void MainThread::quit() {
  // What is still queued never runs now: dropped here, it tells a thread waiting for it (its
  // promise or sender goes unfulfilled) at once, not when the owner is destroyed at the exit's
  // end. Destroyed outside the lock: it may hold posters.
  std::deque<UniqueFunction<void()>> dropped;
  std::lock_guard lock(queue_->mutex);
  queue_->quit = true;
  dropped.swap(queue_->queue);
  queue_->urgent_through = 0;
  queue_->wake.notify_one();  // under the lock, as in post()
}

// The owner's event loop: it idles on a plain condition variable rather than a Clock, as it has
// no deadline and is never stopped through a Context.
void MainThread::run() {
  auto& q = *queue_;
  std::unique_lock lock(q.mutex);
  for (;;) {
    q.wake.wait(lock, [&] { return q.quit || !q.queue.empty(); });
    if (q.quit) return;
    auto fn = q.pop_locked();
    lock.unlock();
    fn();
    fn = {};
    lock.lock();
  }
}

}  // namespace kestrival::sync
