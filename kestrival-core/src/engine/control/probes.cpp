#include "kestrival/core/engine/control/probes.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "engine/control/control_texts.hpp"
#include "kestrival/asr/error.hpp"
#include "kestrival/base/log.hpp"

namespace kestrival::core::engine {
namespace {

struct Probed {
  asr::ModelStatus model;
  input::PermissionStatus permissions;
};

// The warm-up task's turn: the queue ends it once it is empty; a task that is stopped or never
// starts ends it here.
class WarmupTurn {
 public:
  explicit WarmupTurn(std::shared_ptr<WarmupQueue> queue) : queue_(std::move(queue)) {}
  WarmupTurn(WarmupTurn&& other) noexcept : queue_(std::move(other.queue_)) {}
  WarmupTurn& operator=(WarmupTurn&&) = delete;
  ~WarmupTurn() {
    if (queue_) queue_->abandon();
  }

  [[nodiscard]] std::optional<asr::AsrConfig> next() {
    auto settings = queue_->take();
    if (!settings) queue_.reset();
    return settings;
  }

 private:
  std::shared_ptr<WarmupQueue> queue_;
};

}  // namespace

void refresh_system_probes(const KestrivalEngine& engine, const sync::Context& ctx) {
  asr::AsrConfig settings;
  {
    auto s = engine.inner->read();
    settings = s->config.asr;
  }
  platform::Keyboard* keyboard = engine.ports().keyboard;
  auto job = engine.pool().spawn_blocking([asr = engine.asr, settings, keyboard] {
    return Probed{asr->model_status(settings), input::check_permissions(*keyboard)};
  });
  auto probed = job.wait(ctx);
  if (!probed) {
    // Nothing is known of the model when the job died: not installed, no folder, no runtime.
    asr::ModelStatus failed;
    failed.runtime_hint = std::string(texts::kProbeTaskFailedHint);
    probed = Probed{std::move(failed), input::check_permissions(*keyboard)};
  }
  (void)engine.ime.refresh_system_status(ctx);
  auto s = engine.inner->write();
  s->permissions = std::move(probed->permissions);
  if (s->config.asr == settings) s->model_status = std::move(probed->model);
  s->last_probe_at = s->now();
}

AppSnapshot fresh_snapshot(const KestrivalEngine& engine, const sync::Context& ctx) {
  bool stale = false;
  {
    auto s = engine.inner->read();
    stale = s->now() - s->last_probe_at > kProbeFreshness;
  }
  if (stale) refresh_system_probes(engine, ctx);
  return engine.snapshot();
}

void verify_local_model(const KestrivalEngine& engine, asr::AsrConfig settings) {
  if (settings.provider != asr::AsrProvider::LocalSenseVoice) return;
  if (!engine.warmups->offer(std::move(settings))) return;  // the running task warms these up
  engine.spawn_task("model-warmup", [engine, turn = WarmupTurn(engine.warmups)](
                                        const sync::Context& ctx) mutable {
    while (auto next = turn.next()) {
      if (auto warm = engine.asr->warmup(ctx, *next); !warm) {
        log::warn(kLogTarget, "SenseVoice warmup: {}", asr::display(warm.error()));
      }
      refresh_system_probes(engine, ctx);
      engine.emit_snapshot();
    }
  });
}

}  // namespace kestrival::core::engine
