#include "kestrival/base/sync/context.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "kestrival/base/sync/errors.hpp"

namespace kestrival::sync {
namespace detail {

// One scope's stop flag. A child keeps its parent alive and is listed by it while it lives, so a
// stop reaches it; lock order is parent before child.
class StopState {
 public:
  StopState() = default;
  explicit StopState(std::shared_ptr<StopState> parent) : parent_(std::move(parent)) {
    std::lock_guard lock(parent_->mutex_);
    parent_->children_.push_back(this);
    stopped_.store(parent_->stopped_.load());
  }

  ~StopState() {
    if (!parent_) return;
    std::lock_guard lock(parent_->mutex_);
    std::erase(parent_->children_, this);
  }

  void stop() {
    std::lock_guard lock(mutex_);
    if (stopped_.exchange(true)) return;
    for (Parker* parker : parkers_)
      parker->unpark();
    for (StopState* child : children_)
      child->stop();
  }

  bool stopped() const noexcept { return stopped_.load(); }

  // A stop that came before the registration still wakes the parker: the waiter checked the
  // flag earlier, without this lock.
  void add(Parker& parker) {
    std::lock_guard lock(mutex_);
    parkers_.push_back(&parker);
    if (stopped_.load()) parker.unpark();
  }

  void remove(Parker& parker) {
    std::lock_guard lock(mutex_);
    std::erase(parkers_, &parker);
  }

 private:
  std::shared_ptr<StopState> parent_;
  std::mutex mutex_;
  std::atomic<bool> stopped_{false};
  std::vector<Parker*> parkers_;
  std::vector<StopState*> children_;
};

}  // namespace detail

Context::Context(Clock& clock)
    : state_(std::make_shared<detail::StopState>()), clock_(&clock), deadline_(Clock::never()) {}

Context::Context(std::shared_ptr<detail::StopState> state, Clock* clock, Clock::time_point deadline)
    : state_(std::move(state)), clock_(clock), deadline_(deadline) {}

Context Context::child() const {
  return child_until(deadline_);
}

Context Context::child(Clock::duration timeout) const {
  return child_until(add_saturating(clock_->now(), timeout));
}

Context Context::child_until(Clock::time_point deadline) const {
  return Context(std::make_shared<detail::StopState>(state_), clock_,
                 std::min(deadline, deadline_));
}

void Context::stop() const {
  state_->stop();
}

bool Context::stopped() const noexcept {
  return state_->stopped();
}

void Context::throw_if_stopped() const {
  if (stopped()) throw Cancelled{};
}

Clock::duration Context::remaining() const {
  if (deadline_ == Clock::never()) return Clock::duration::max();
  return std::max(deadline_ - clock_->now(), Clock::duration::zero());
}

Context::StopRegistration::StopRegistration(const Context& ctx, Parker& parker)
    : state_(*ctx.state_), parker_(parker) {
  state_.add(parker_);
}

Context::StopRegistration::~StopRegistration() {
  state_.remove(parker_);
}

}  // namespace kestrival::sync
