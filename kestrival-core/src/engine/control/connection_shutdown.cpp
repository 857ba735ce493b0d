// The engine's shutdown and the stop of the HID monitor.
#include "kestrival/core/engine/control/connection.hpp"

namespace kestrival::core::engine {

void stop_hid_monitor(const KestrivalEngine& engine, const sync::Context& ctx) {
  std::optional<input::HidMonitorHandle> monitor;
  {
    std::lock_guard lock(engine.hid_monitor->mutex);
    monitor.swap(engine.hid_monitor->handle);
  }
  if (!monitor) return;
  auto job = engine.pool().spawn_blocking([monitor = std::make_shared<input::HidMonitorHandle>(
                                               std::move(*monitor))] { monitor->stop(); });
  (void)job.wait(ctx);
}

void shutdown(const KestrivalEngine& engine, const sync::Context& ctx) {
  std::optional<sync::Task> stream;
  {
    std::lock_guard lock(engine.stream_task->mutex);
    stream.swap(engine.stream_task->task);
  }
  if (stream) {
    stream->abort();
    (void)stream->join(ctx);
  }
  // A re-transcription's request ends here as a dictation's does with the stream worker: the
  // process's exit clean-up (the TLS library's among it) must not run under it.
  std::optional<sync::TaskControl> retranscription;
  {
    std::lock_guard lock(engine.asr_worker->mutex);
    retranscription.swap(engine.asr_worker->worker);
  }
  if (retranscription) {
    retranscription->abort();
    (void)retranscription->wait_finished(ctx);
  }
  stop_hid_monitor(engine, ctx);
  if (auto guard = engine.connection_lock->lock(ctx)) disconnect_locked(engine, ctx);
  engine.asr->shutdown(ctx);
  engine.ime.stop(ctx);
}

}  // namespace kestrival::core::engine
