#include "kestrival/base/sync/main_thread.hpp"

namespace kestrival::sync {

bool MainThread::post(UniqueFunction<void()> fn) {
  UniqueFunction<void()> refused;  // dropped on return, outside the lock
  std::lock_guard lock(mutex_);
  if (quit_) {
    refused = std::move(fn);
    return false;
  }
  queue_.push_back(std::move(fn));
  // Woken under the lock: once it is released the owner may run the function and destroy this
  // MainThread, so nothing of it may be touched after that.
  wake_.notify_one();
  if (wakeup_) wakeup_();
  return true;
}

void MainThread::set_wakeup(std::function<void()> wakeup) {
  wakeup_ = std::move(wakeup);
}

void MainThread::run_pending() {
  std::unique_lock lock(mutex_);
  for (std::size_t left = queue_.size(); left > 0 && !quit_; --left) {
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
    fn = {};
    lock.lock();
  }
}

void MainThread::quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  wake_.notify_one();  // under the lock, as in post()
}

// The owner's event loop: it idles on a plain condition variable rather than a Clock, as it has
// no deadline and is never stopped through a Context.
void MainThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
    if (quit_) return;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
    fn = {};
    lock.lock();
  }
}

}  // namespace kestrival::sync
