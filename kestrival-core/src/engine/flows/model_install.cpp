#include "kestrival/core/engine/flows/model_install.hpp"

#include <algorithm>
#include <optional>

#include "engine/flows/maintenance_texts.hpp"
#include "engine/state/state.hpp"
#include "kestrival/asr/error.hpp"
#include "kestrival/asr/model_install.hpp"
#include "kestrival/asr/runtime.hpp"
#include "kestrival/core/engine/control/config_commit.hpp"
#include "kestrival/core/engine/control/probes.hpp"

namespace kestrival::core::engine {
namespace {

constexpr std::uint8_t kVerifyingPercent = 77;
constexpr std::uint8_t kInstallingRuntimePercent = 80;
constexpr std::uint8_t kStartingWorkerPercent = 96;
constexpr std::uint8_t kReadyPercent = 100;

void progress(const KestrivalEngine& engine, std::uint8_t percent, std::string_view detail) {
  engine.send_event(CoreEvent::ModelProgress{percent, std::string(detail)});
}

Result<void, std::string> install_model(const KestrivalEngine& engine, const sync::Context& ctx,
                                        const asr::AsrConfig& settings) {
  asr::ModelSource source = engine.ports().model_source;
  source.stall_limit = engine.timings().model_download_stall;
  auto done = asr::download_sensevoice_model(
      ctx, engine.pool(), settings.model_dir,
      [&engine](std::uint8_t percent, std::string detail) {
        engine.send_event(
            CoreEvent::ModelProgress{scaled_model_percent(percent), std::move(detail)});
      },
      source);
  if (!done) return fail(asr::display(done.error()));
  return {};
}

// The runtime installed and the worker started with its interpreter; `settings` then names it.
// Fails with the installer's text, or with the warm-up's after the probes were refreshed.
Result<void, std::string> install_runtime(const KestrivalEngine& engine, const sync::Context& ctx,
                                          asr::AsrConfig& settings) {
  progress(engine, kInstallingRuntimePercent, texts::kInstallingRuntime);
  auto python = asr::runtime::install_managed_runtime(ctx, engine.ports().runtime_sources);
  if (!python) return fail(asr::display(python.error()));
  settings.worker_python = std::move(*python);
  progress(engine, kStartingWorkerPercent, texts::kStartingWorker);
  auto warm = parts(engine).asr->warmup(ctx, settings);
  refresh_system_probes(engine, ctx);
  if (!warm) return fail(asr::display(warm.error()));
  return {};
}

// Clears the interpreter setting when it still names `named` (the one that failed to start), so
// that later starts find the installed runtime; a value the user set meanwhile stays.
Result<void, std::string> forget_failed_interpreter(const KestrivalEngine& engine,
                                                    const sync::Context& ctx,
                                                    const std::filesystem::path& named) {
  auto config_guard = parts(engine).config_lock->lock(ctx);
  if (!config_guard) return {};
  config::AppConfig next = parts(engine).inner->read()->config;
  if (next.asr.worker_python != named) return {};
  next.asr.worker_python.reset();
  auto committed = commit_config(engine, ctx, std::move(next));
  if (!committed) return fail(std::move(committed.error()));
  return {};
}

}  // namespace

Result<void, std::string> download_local_model(const KestrivalEngine& engine,
                                               const sync::Context& ctx) {
  auto guard = parts(engine).model_download_lock->try_lock();
  if (!guard) return fail(std::string(texts::kModelInstallBusy));
  asr::AsrConfig settings = parts(engine).inner->read()->config.asr;
  const std::optional<std::filesystem::path> named = settings.worker_python;

  if (auto model = install_model(engine, ctx, settings); !model) return model;
  progress(engine, kVerifyingPercent, texts::kVerifyingWorker);
  if (!parts(engine).asr->warmup(ctx, settings)) {
    // The worker did not start with what is there: install the runtime and try again.
    if (auto runtime = install_runtime(engine, ctx, settings); !runtime) return runtime;
    if (named) {
      if (auto forgot = forget_failed_interpreter(engine, ctx, *named); !forgot) return forgot;
    }
  }
  refresh_system_probes(engine, ctx);
  progress(engine, kReadyPercent, texts::kOfflineReady);
  engine.emit_snapshot();
  return {};
}

}  // namespace kestrival::core::engine
