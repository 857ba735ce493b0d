#include "kestrival/base/sync/task.hpp"

#include <pthread.h>

#include "kestrival/base/sync/errors.hpp"
#include "kestrival/base/sync/threads.hpp"
#include "kestrival/base/sync/wait.hpp"

namespace kestrival::sync {

namespace {
constexpr std::size_t kLinuxThreadNameBytes = 15;
}

std::string thread_name(std::string_view name) {
  if (name.size() <= kLinuxThreadNameBytes) return std::string(name);
  std::size_t cut = kLinuxThreadNameBytes;
  // Step back over continuation bytes (10xxxxxx) so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
    --cut;
  return std::string(name.substr(0, cut));
}

struct Task::Shared {
  explicit Shared(Context c) : ctx(std::move(c)) {}

  Context ctx;
  std::mutex mutex;
  bool finished = false;
  detail::WakerList waiting;
};

void Task::run(const std::string& name, Shared& shared, Body& body) {
  pthread_setname_np(pthread_self(), thread_name(name).c_str());
  try {
    body(shared.ctx);
  } catch (const Cancelled&) {
    // Aborted or its scope stopped: unwinding has run the cleanup; nothing to report.
  }
  body = Body();
  std::lock_guard lock(shared.mutex);
  shared.finished = true;
  shared.waiting.wake_all();
}

Result<Task, std::error_code> Task::spawn(std::string name, const Context& parent, Body body) {
  auto shared = std::make_shared<Shared>(parent.child());
  try {
    // Listed from here, so the thread shows before spawn returns, until its function ends.
    std::thread thread([name, shared, body = std::move(body),
                        listed = LiveThreadListing(name)]() mutable { run(name, *shared, body); });
    return Task(std::move(name), std::move(shared), std::move(thread));
  } catch (const std::system_error& e) {
    return fail(e.code());
  }
}

Task::Task(std::string name, std::shared_ptr<Shared> shared, std::thread thread)
    : name_(std::move(name)), shared_(std::move(shared)), thread_(std::move(thread)) {}

Task& Task::operator=(Task&& other) noexcept {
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
  shared_->ctx.stop();
}

bool Task::is_finished() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->finished;
}

bool Task::join(const Context& ctx) {
  {
    std::unique_lock lock(shared_->mutex);
    const auto status = detail::wait_locked(ctx, Clock::never(), lock, shared_->waiting,
                                            [&] { return shared_->finished; });
    if (status == WaitStatus::TimedOut) return false;
  }
  if (thread_.joinable()) thread_.join();
  return true;
}

bool Task::join_for(const Context& ctx, Clock::duration timeout) {
  return join(ctx.child(timeout));
}

void Task::detach() {
  if (thread_.joinable()) thread_.detach();
}

}  // namespace kestrival::sync
