// MainThread: runs functions posted from any thread on one owning thread, in posting order.
//
//   sync::MainThread main;                 // in the thread that will call run()
//   std::thread worker([&] { (void)main.post([] { touch_ui(); }); main.quit(); });
//   main.run();                            // returns once quit() has been called
//
// run() belongs to the owning thread and returns after the function it is running when quit()
// is called (at once if quit() came first); functions still queued are dropped, uncalled, by
// quit(), so that a thread waiting for one learns at once that it will not run. post() and quit() may be called from any thread, also from
// inside a posted function; once quit() has been called, post() queues nothing and says so. A
// posted function must not throw. on_owner_thread() tells a caller that it is the owning thread,
// where posting and then waiting would wait forever.
//
// What may outlive the MainThread's owner (a blocking job, a component shared with the engine)
// holds a MainPoster from poster() instead of a reference: the queue lives as long as its last
// holder, and the MainThread's destructor quits it, so a later post is refused.
//
// An owner whose thread runs another event loop (GLib's) sets a wake-up with set_wakeup() and
// calls run_pending() from that loop instead of run(). What must not wait behind that loop's own
// work (its drawing) is posted with post_urgent(): in the same order as the rest, but with a
// wake-up of its own (set_urgent_wakeup()), on which the owner calls run_urgent() ahead of that
// work.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "kestrival/base/sync/unique_function.hpp"

namespace kestrival::sync {

namespace detail {
// The queue a MainThread and its posters share.
struct MainQueue {
  const std::thread::id owner = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<UniqueFunction<void()>> queue;
  // The first `urgent_through` functions of the queue end with one posted urgently.
  std::size_t urgent_through = 0;
  bool quit = false;
  std::function<void()> wakeup;
  std::function<void()> urgent_wakeup;

  bool post(UniqueFunction<void()> fn, bool urgent);
  // Under the lock: the front function, taken out of the queue.
  UniqueFunction<void()> pop_locked();
};
}  // namespace detail

// A copyable handle that posts to a MainThread, also once it is gone: then post() refuses.
class MainPoster {
 public:
  // True when `fn` was queued; false (and `fn` dropped, uncalled) once the MainThread has quit
  // or is gone.
  [[nodiscard]] bool post(UniqueFunction<void()> fn) const {
    return queue_->post(std::move(fn), false);
  }
  // As post(), for what must not wait behind the owner loop's own work (MainThread::post_urgent).
  [[nodiscard]] bool post_urgent(UniqueFunction<void()> fn) const {
    return queue_->post(std::move(fn), true);
  }
  // True on the thread that created the MainThread. Any thread.
  bool on_owner_thread() const { return std::this_thread::get_id() == queue_->owner; }

 private:
  friend class MainThread;
  explicit MainPoster(std::shared_ptr<detail::MainQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::MainQueue> queue_;
};

class MainThread {
 public:
  MainThread() = default;
  // Quits, drops what is still queued and the wake-up: posters that outlive it are refused.
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  // True when `fn` was queued; false (and `fn` dropped, uncalled) once quit() has been called.
  [[nodiscard]] bool post(UniqueFunction<void()> fn) { return queue_->post(std::move(fn), false); }
  // As post(), but what is queued up to and including `fn` is also run by run_urgent(), which an
  // owner with a loop of its own calls ahead of that loop's other work: for what a user or a
  // waiting thread would otherwise wait for behind it (the exit, a window shown).
  [[nodiscard]] bool post_urgent(UniqueFunction<void()> fn) {
    return queue_->post(std::move(fn), true);
  }
  [[nodiscard]] MainPoster poster() const { return MainPoster(queue_); }
  void run();
  void quit();

  // Called on the posting thread, under the queue's lock, after every post that queued a
  // function, until quit() or the destructor. Set it once, before anything is posted; it must
  // not block, must not throw and must not call back into this MainThread.
  void set_wakeup(std::function<void()> wakeup);
  // As set_wakeup(), called in its place after an urgent post; without it, the wake-up of
  // set_wakeup() is called.
  void set_urgent_wakeup(std::function<void()> wakeup);
  // Owner thread: runs the functions queued when it is called, in order, without waiting for
  // more; stops early once quit() has been called. Functions they post wait for the next call.
  void run_pending();
  // Owner thread: as run_pending(), but only up to and including the last function posted
  // urgently.
  void run_urgent();

  // True on the thread that created this MainThread. Any thread.
  bool on_owner_thread() const { return std::this_thread::get_id() == queue_->owner; }

 private:
  const std::shared_ptr<detail::MainQueue> queue_ = std::make_shared<detail::MainQueue>();
};

}  // namespace kestrival::sync
