#include "kestrival/core/engine/control/probes.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "engine/control/control_texts.hpp"
#include "engine/state/state.hpp"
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

  // The settings of the next warm-up, read now from the configuration; none ends the turn. A
  // warm-up the configuration no longer wants is skipped.
  [[nodiscard]] std::optional<asr::AsrConfig> next(const KestrivalEngine& engine) {
    while (queue_->take()) {
      auto s = parts(engine).inner->read();
      if (wants_local_warmup(s->config)) return s->config.asr;
    }
    queue_.reset();
    return std::nullopt;
  }

 private:
  std::shared_ptr<WarmupQueue> queue_;
};

}  // namespace

void refresh_system_probes(const KestrivalEngine& engine, const sync::Context& ctx) {
  asr::AsrConfig settings;
  {
    auto s = parts(engine).inner->read();
    settings = s->config.asr;
  }
  platform::Keyboard* keyboard = engine.ports().keyboard;
  auto job = engine.pool().spawn_blocking([asr = parts(engine).asr, settings, keyboard] {
    return Probed{asr->model_status(settings), input::check_permissions(*keyboard)};
  });
  auto probed = job.wait(ctx);
  if (!probed) {
    // Nothing is known of the model when the job died: not installed, no folder, no runtime.
    asr::ModelStatus failed;
    failed.runtime_hint = std::string(texts::kProbeTaskFailedHint);
    probed = Probed{std::move(failed), input::check_permissions(*keyboard)};
  }
  (void)parts(engine).ime.refresh_system_status(ctx);
  auto s = parts(engine).inner->write();
  s->permissions = std::move(probed->permissions);
  if (s->config.asr == settings) s->model_status = std::move(probed->model);
  s->last_probe_at = s->now();
}

AppSnapshot fresh_snapshot(const KestrivalEngine& engine, const sync::Context& ctx) {
  bool stale = false;
  {
    auto s = parts(engine).inner->read();
    stale = s->now() - s->last_probe_at > kProbeFreshness;
  }
  if (stale) refresh_system_probes(engine, ctx);
  return engine.snapshot();
}

bool wants_local_warmup(const config::AppConfig& config) {
  return config.asr.provider == asr::AsrProvider::LocalSenseVoice && !config.wechat_dictation;
}

void verify_local_model(const KestrivalEngine& engine) {
  if (!wants_local_warmup(parts(engine).inner->read()->config)) return;
  if (!parts(engine).warmups->offer()) return;  // the running task warms up once more
  // A warm-up that cannot start is only logged: the first dictation then loads the model.
  (void)engine.spawn_task("model-warmup", [engine, turn = WarmupTurn(parts(engine).warmups)](
                                              const sync::Context& ctx) mutable {
    while (auto next = turn.next(engine)) {
      if (auto warm = parts(engine).asr->warmup(ctx, *next); !warm) {
        log::warn(kLogTarget, "SenseVoice warmup: {}", asr::display(warm.error()));
      }
      refresh_system_probes(engine, ctx);
      engine.emit_snapshot();
    }
  });
}

void withdraw_unwanted_warmup(const KestrivalEngine& engine) {
  if (!wants_local_warmup(parts(engine).inner->read()->config)) parts(engine).warmups->withdraw();
}

}  // namespace kestrival::core::engine
