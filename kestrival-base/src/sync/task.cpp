/*
 * Runs a body on its own thread under a child of the caller's context, so that abort() or a stop
 * of the parent reaches it there. The thread, the Task and its TaskControls share one block, whose
 * finished flag and waiter list announce the end. join() waits for that flag first and joins the
 * thread afterwards. Dropping or overwriting a Task detaches its thread without stopping it.
 */
#include "kestrival/base/sync/task.hpp"

#include "kestrival/base/sync/errors.hpp"
#include "kestrival/base/sync/threads.hpp"
#include "kestrival/base/sync/wait.hpp"

namespace kestrival::sync {

struct Task::Shared {
  explicit Shared(Context c) : ctx(std::move(c)) {}

  Context ctx;
  std::mutex mutex;
  bool finished = false;
  detail::WakerList waiting;
};

void Task::run(Shared& shared, Body& body) {
  try {
    body(shared.ctx);
  } catch (const Cancelled&) {
    // Aborted or its scope stopped: unwinding has run the cleanup; nothing to report.
  }
  // Destroys what the body captured before finished is set, so whoever sees the flag knows those
  // objects are gone.
  body = Body();
  std::lock_guard lock(shared.mutex);
  shared.finished = true;
  shared.waiting.wake_all();
}

Result<Task, std::error_code> Task::spawn(std::string name, const Context& parent, Body body) {
  auto shared = std::make_shared<Shared>(parent.child());
  // Listed from here, so the thread shows before spawn returns, until its function ends.
  auto thread =
      start_thread(name, [shared, body = std::move(body),
                          listed = LiveThreadListing(name)]() mutable { run(*shared, body); });
  if (!thread) return fail(thread.error());
  return Task(std::move(name), std::move(shared), std::move(*thread));
}

Task::Task(std::string name, std::shared_ptr<Shared> shared, std::thread thread)
    : name_(std::move(name)), shared_(std::move(shared)), thread_(std::move(thread)) {}

Task& Task::operator=(Task&& other) noexcept {
  // Has to come first: assigning to a std::thread that is still joinable terminates the process.
  detach();
  name_ = std::move(other.name_);
  shared_ = std::move(other.shared_);
  thread_ = std::move(other.thread_);
  return *this;
}

Task::~Task() {
  detach();
}

void Task::abort() {
  // Only a request, which returns at once; the body ends when it notices the stop through its
  // context.
  shared_->ctx.stop();
}

bool Task::is_finished() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->finished;
}

bool Task::join(const Context& ctx) {
  // std::thread::join() has no timeout, so the bounded part of the wait is on the flag. After
  // false the thread is still joinable and join() can be called again.
  if (!control().wait_finished(ctx)) return false;
  if (thread_.joinable()) thread_.join();
  return true;
}

bool Task::join_for(const Context& ctx, Clock::duration timeout) {
  // The child keeps the earlier deadline: with 2 s left on ctx and a timeout of 5 s, this waits 2
  // s.
  return join(ctx.child(timeout));
}

void Task::detach() {
  if (thread_.joinable()) thread_.detach();
}

TaskControl Task::control() const {
  return TaskControl(shared_);
}

void TaskControl::abort() const {
  shared_->ctx.stop();
}

bool TaskControl::wait_finished(const Context& ctx) const {
  std::unique_lock lock(shared_->mutex);
  return detail::wait_locked(ctx, Clock::never(), lock, shared_->waiting,
                             [&] { return shared_->finished; }) != WaitStatus::TimedOut;
}

}  // namespace kestrival::sync
