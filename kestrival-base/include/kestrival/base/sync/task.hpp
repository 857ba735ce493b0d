// Task: a named thread running a body with its own Context.
//
//   auto task = sync::Task::spawn("session", ctx, [](const sync::Context& ctx) { ... });
//   task->abort();                         // its current or next wait throws Cancelled at once
//   bool ended = task->join_for(ctx, 3s);  // false when the limit passed first
//
// The task's Context is a child of the one given to spawn: stopping that stops the task too.
// Cancelled escaping the body is caught at the root of the thread (the stack unwinds, destructors
// run); any other exception escaping the body ends the process (std::terminate), as a bug.
// The body's callable is destroyed on the task's thread right after it returns, before the task
// counts as finished. Dropping (destroying) a Task handle detaches it: the thread runs on.
// The thread's name is cut to Linux's 15 bytes (at a UTF-8 character boundary); it is listed in
// the live-thread registry (threads.hpp) while it runs. All members are for the handle's owner,
// except abort() and is_finished(), which any thread may call. control() gives other threads what
// they may hold of it: its abort and a wait for its end.
#pragma once

#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/thread_start.hpp"
#include "kestrival/base/sync/unique_function.hpp"

namespace kestrival::sync {

class TaskControl;

class Task {
 public:
  using Body = UniqueFunction<void(const Context&)>;

  // Fails with the system's error when the thread cannot be started; the body is then dropped.
  [[nodiscard]] static Result<Task, std::error_code> spawn(std::string name, const Context& parent,
                                                           Body body);

  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept;
  ~Task();

  // Stops the task's Context. Any thread; safe after the task ended.
  void abort();
  bool is_finished() const;

  // Waits until the task has ended; false when ctx's deadline came first (the task runs on).
  // Throws Cancelled when ctx is stopped.
  bool join(const Context& ctx);
  bool join_for(const Context& ctx, Clock::duration timeout);

  // Lets the thread run on unobserved; abort() still reaches it.
  void detach();

  const std::string& name() const { return name_; }

  // The abort and the end of this task, for any thread, also after the handle went.
  [[nodiscard]] TaskControl control() const;

 private:
  friend class TaskControl;
  struct Shared;
  Task(std::string name, std::shared_ptr<Shared> shared, std::thread thread);
  static void run(Shared& shared, Body& body);

  std::string name_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// A task's abort and a wait for its end (its body returned or was cancelled, and destroyed),
// without its thread: any thread may hold one and call its members, more than one at once.
class TaskControl {
 public:
  // Stops the task's Context.
  void abort() const;
  // Waits until the task's body has ended; false when ctx's deadline came first. Throws
  // Cancelled when ctx is stopped.
  bool wait_finished(const Context& ctx) const;

 private:
  friend class Task;
  explicit TaskControl(std::shared_ptr<Task::Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Task::Shared> shared_;
};

}  // namespace kestrival::sync
