#include "kestrival/input/ime/bridge.hpp"

#include <utility>

#include "ime/bridge_state.hpp"
#include "ime/log_target.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/base/sync/wait.hpp"
#include "kestrival/input/ime/wire.hpp"

namespace kestrival::input::ime {
namespace {

using detail::BridgeState;

// Runs `work(state)` on the blocking pool and waits for it with ctx; none when the job failed
// (it threw, also when the main thread dropped its work). The job keeps the state alive, and with
// it the sources it calls: a stopped caller returns at once while its job runs on or still waits
// for a worker.
template <class F>
auto on_pool(const std::shared_ptr<BridgeState>& state, const sync::Context& ctx, F work)
    -> std::optional<std::invoke_result_t<F&, BridgeState&>> {
  auto job = state->pool.spawn_blocking(
      [state, work = std::move(work)]() mutable { return work(*state); });
  auto done = job.wait(ctx);
  if (!done) return std::nullopt;
  return std::move(*done);
}

void spawn_or_warn(BridgeState& state, std::string name, const sync::Context& ctx,
                   sync::Task::Body body) {
  auto task = sync::Task::spawn(name, ctx, std::move(body));
  if (!task) {
    log::warn(kLogTarget, "IME task {} could not start: {}", name, task.error().message());
    return;
  }
  keep_task(state, std::move(*task));
}

}  // namespace

namespace detail {

void keep_task(BridgeState& s, sync::Task task) {
  std::lock_guard lock(s.tasks_mutex);
  if (s.stopped) task.abort();
  std::erase_if(s.tasks, [](const sync::Task& t) { return t.is_finished(); });
  s.tasks.push_back(std::move(task));
}

}  // namespace detail

ImeBridge ImeBridge::start(const sync::Context& ctx, Deps deps) {
  auto state = std::make_shared<BridgeState>(ctx, std::move(deps));
  state->system.installed = is_ime_installed();
  ImeBridge bridge(state);
  spawn_or_warn(*state, "ime-refresh", ctx, [bridge](const sync::Context& task_ctx) {
    (void)bridge.refresh_system_status(task_ctx);
  });
  spawn_or_warn(*state, "ime-server", ctx,
                [state](const sync::Context& task_ctx) { detail::run_server(state, task_ctx); });
  return bridge;
}

void ImeBridge::stop(const sync::Context& ctx) const {
  // Joined one list at a time: the server may keep a last connection while it is being joined.
  for (;;) {
    std::vector<sync::Task> tasks;
    {
      std::lock_guard lock(state_->tasks_mutex);
      state_->stopped = true;
      tasks.swap(state_->tasks);
    }
    if (tasks.empty()) return;
    for (auto& task : tasks)
      task.abort();
    for (auto& task : tasks)
      (void)task.join(ctx);
  }
}

ImeStatus ImeBridge::status() const {
  detail::SystemState system;
  {
    std::shared_lock lock(state_->system_mutex);
    system = state_->system;
  }
  return format_ime_status(system.installed, system.registered, system.enabled,
                           state_->connected.load(), state_->active.load());
}

ImeStatus ImeBridge::refresh_system_status(const sync::Context& ctx) const {
  auto read = on_pool(state_, ctx, [](BridgeState& s) {
    detail::SystemState system;
    system.installed = is_ime_installed();
    const SourceState sources = s.sources->find_source_state(s.ctx);
    system.registered = sources.registered;
    system.enabled = sources.enabled;
    return system;
  });
  {
    std::unique_lock lock(state_->system_mutex);
    state_->system = read.value_or(detail::SystemState{});
  }
  return status();
}

bool ImeBridge::begin_session(const sync::Context& ctx, std::uint64_t session) const {
  BridgeState& s = *state_;
  std::optional<std::string> current = on_pool(state_, ctx, [](BridgeState& st) {
                                         return st.sources->current_input_source_id(st.ctx);
                                       }).value_or(std::nullopt);
  const bool already = current && s.sources->is_ime_source(*current);
  // Subscribed before anything is selected, so an input method that wakes and reports itself
  // active at once is not missed.
  auto ready = s.ready.subscribe();
  if (!already) {
    auto selected = on_pool(
        state_, ctx, [](BridgeState& st) { return st.sources->select_kestrival_ime(st.ctx); });
    if (!selected.value_or(false)) return false;
  }
  {
    std::lock_guard lock(s.inner_mutex);
    if (!already) s.inner.restore_source_id = std::move(current);
    s.inner.open_session = detail::OpenSession{session, {}};
    if (s.inner.line_out) s.inner.line_out->send(session_start_line(session));
  }
  if (!s.active.load()) (void)ready.changed(ctx.child(s.timings.session_start));
  return true;
}

void ImeBridge::update_partial(std::uint64_t session, std::string text) const {
  BridgeState& s = *state_;
  std::lock_guard lock(s.inner_mutex);
  if (s.inner.line_out) s.inner.line_out->send(partial_line(session, text));
  s.inner.open_session = detail::OpenSession{session, std::move(text)};
}

namespace {

// Selects the saved source again on the blocking pool; its outcome does not matter.
void restore_source(const std::shared_ptr<BridgeState>& state, const sync::Context& ctx,
                    std::optional<std::string> restore) {
  if (!restore) return;
  (void)on_pool(state, ctx, [id = std::move(*restore)](BridgeState& st) {
    return st.sources->select_input_source_by_id(st.ctx, id);
  });
}

}  // namespace

bool ImeBridge::commit_and_restore(const sync::Context& ctx, std::uint64_t session,
                                   std::string text, const std::function<void()>& sent) const {
  BridgeState& s = *state_;
  std::optional<sync::oneshot::Receiver<bool>> answer;
  std::optional<std::string> restore;
  {
    std::lock_guard lock(s.inner_mutex);
    s.inner.open_session.reset();
    restore = std::exchange(s.inner.restore_source_id, std::nullopt);
    if (s.inner.line_out) {
      auto [tx, rx] = sync::oneshot::channel<bool>();
      // A commit still waiting sees its reply channel closed: it is not confirmed.
      s.inner.pending_commit = detail::PendingCommit{session, std::move(tx)};
      s.inner.line_out->send(commit_line(session, text));
      answer.emplace(std::move(rx));
    }
  }
  bool confirmed = false;
  if (answer) {
    if (sent) sent();
    auto got = answer->recv(ctx.child(s.timings.commit_ack));
    confirmed = got && *got;
  }
  if (restore) {
    // Gives the input method a moment to insert the text before the source changes under it.
    (void)sync::sleep_for(ctx, s.timings.restore_pause);
    restore_source(state_, ctx, std::move(restore));
  }
  return confirmed;
}

void ImeBridge::cancel_and_restore(const sync::Context& ctx, std::uint64_t session) const {
  BridgeState& s = *state_;
  std::optional<sync::oneshot::Receiver<std::monostate>> answer;
  std::optional<std::string> restore;
  {
    std::lock_guard lock(s.inner_mutex);
    s.inner.open_session.reset();
    if (s.inner.line_out) {
      auto [tx, rx] = sync::oneshot::channel<std::monostate>();
      s.inner.pending_cancel = detail::PendingCancel{session, std::move(tx)};
      s.inner.line_out->send(cancel_line(session));
      answer.emplace(std::move(rx));
    }
    restore = std::exchange(s.inner.restore_source_id, std::nullopt);
  }
  if (answer) (void)answer->recv(ctx.child(s.timings.cancel_ack));
  restore_source(state_, ctx, std::move(restore));
}

}  // namespace kestrival::input::ime
