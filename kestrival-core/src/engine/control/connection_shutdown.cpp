// The engine's shutdown and the stop of the HID monitor.
#include "engine/state/parts.hpp"
#include "kestrival/core/engine/control/connection.hpp"

namespace kestrival::core::engine {

void stop_hid_monitor(const KestrivalEngine& engine, const sync::Context& ctx) {
  std::optional<input::HidMonitorHandle> monitor;
  {
    std::lock_guard lock(parts(engine).hid_monitor->mutex);
    monitor.swap(parts(engine).hid_monitor->handle);
  }
  if (!monitor) return;
  auto job = engine.pool().spawn_blocking([monitor = std::make_shared<input::HidMonitorHandle>(
                                               std::move(*monitor))] { monitor->stop(); });
  (void)job.wait(ctx);
}

void shutdown(const KestrivalEngine& engine, const sync::Context& ctx) {
  std::optional<sync::Task> stream;
  {
    std::lock_guard lock(parts(engine).stream_task->mutex);
    stream.swap(parts(engine).stream_task->task);
  }
  if (stream) {
    stream->abort();
    (void)stream->join(ctx);
  }
  // A re-transcription's request ends here as a dictation's does with the stream worker: the
  // process's exit clean-up (the TLS library's among it) must not run under it.
  std::optional<sync::TaskControl> retranscription;
  {
    std::lock_guard lock(parts(engine).asr_worker->mutex);
    retranscription.swap(parts(engine).asr_worker->worker);
  }
  if (retranscription) {
    retranscription->abort();
    (void)retranscription->wait_finished(ctx);
  }
  stop_hid_monitor(engine, ctx);
  if (auto guard = parts(engine).connection_lock->lock(ctx)) disconnect_locked(engine, ctx);
  parts(engine).asr->shutdown(ctx);
  parts(engine).ime.stop(ctx);
}

}  // namespace kestrival::core::engine
