// EngineParts: what a KestrivalEngine handle shares among its copies (the state's cell, the
// channel senders, the task slots, the operation locks and the runtime). The engine's own: only
// its sources include this (and the tests' seam, kestrival-core/tests/seam/); outside it the
// handle's operations reach them.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "kestrival/base/sync/lock_order.hpp"
#include "kestrival/base/sync/op_lock.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/base/sync/timer.hpp"
#include "kestrival/core/engine/state/handle.hpp"

namespace kestrival::core::engine {

// The state and its lock (engine/state/state.hpp).
class EngineCell;

// The stream worker's join handle: stored once by start, taken out by shutdown.
struct StreamTaskSlot {
  std::mutex mutex;
  std::optional<sync::Task> task;
};

// The re-transcription worker's abort and end: stored once by start, taken out by shutdown, which
// ends the worker's request before the process's exit clean-up can run under it.
struct AsrWorkerSlot {
  std::mutex mutex;
  std::optional<sync::TaskControl> worker;
};

// The HID monitor while it runs. Held only to store or take the handle.
struct HidMonitorSlot {
  sync::RankedMutex mutex{sync::LockRank::HidMonitor};
  std::optional<input::HidMonitorHandle> handle;
};

// What the engine's tasks run on: the clock, a root context every task's context descends from,
// the blocking pool, the HUD hide timers, and the tasks still running, listed so that teardown
// can end them all.
struct EngineRuntime {
  EngineRuntime(sync::Clock& clock, std::shared_ptr<sync::BlockingPool> pool,
                std::shared_ptr<const input::ime::ImeInputSources> ime_sources, EnginePorts ports,
                EngineTimings timings);

  sync::Clock& clock;
  sync::Context root;
  std::shared_ptr<sync::BlockingPool> pool;
  // Shared with the bridge; a job that calls it keeps its own copy.
  std::shared_ptr<const input::ime::ImeInputSources> ime_sources;
  EnginePorts ports;
  EngineTimings timings;
  // Held by emit_snapshot from the state's read to the broadcast, so that snapshots go out in
  // the order they were read.
  std::mutex snapshot_order;
  std::mutex tasks_mutex;
  std::unique_ptr<sync::TimerService> timers;  // under tasks_mutex; gone after teardown
  std::list<sync::Task> tasks;                 // under tasks_mutex, in the order they were spawned
  bool ended = false;                          // under tasks_mutex: no task may start any more
};

struct EngineParts {
  // The senders are safe to use from any thread at once.
  std::shared_ptr<EngineCell> inner;
  sync::broadcast::Sender<CoreEvent> events;
  sync::mpsc::Sender<RetranscribeJob> asr_jobs;
  sync::mpsc::Sender<StreamCmd> stream_cmds;
  std::shared_ptr<StreamTaskSlot> stream_task = std::make_shared<StreamTaskSlot>();
  std::shared_ptr<AsrWorkerSlot> asr_worker = std::make_shared<AsrWorkerSlot>();
  std::shared_ptr<asr::AsrRunner> asr;
  // The local model's, collapsed (verify_local_model).
  std::shared_ptr<WarmupQueue> warmups = std::make_shared<WarmupQueue>();
  // Every transcript sidecar written or deleted.
  std::shared_ptr<SidecarStore> sidecars = std::make_shared<SidecarStore>();
  input::ime::ImeBridge ime;
  sync::mpsc::Sender<input::MouseInputEvent> mouse_input_tx;
  std::shared_ptr<HidMonitorSlot> hid_monitor = std::make_shared<HidMonitorSlot>();
  sync::mpsc::Sender<SessionEvent> transport_tx;
  std::shared_ptr<sync::OpLock> config_lock =
      std::make_shared<sync::OpLock>(sync::LockRank::Configuration);
  std::shared_ptr<sync::OpLock> connection_lock =
      std::make_shared<sync::OpLock>(sync::LockRank::Connection);
  std::shared_ptr<sync::OpLock> ota_lock = std::make_shared<sync::OpLock>(sync::LockRank::Ota);
  std::shared_ptr<sync::OpLock> firmware_update_lock =
      std::make_shared<sync::OpLock>(sync::LockRank::FirmwareUpdate);
  std::shared_ptr<sync::OpLock> model_download_lock = std::make_shared<sync::OpLock>();
  // The clock, pool, timers and task list that every engine task runs on.
  std::shared_ptr<EngineRuntime> runtime;
};

// The parts behind `engine`, shared by all its copies.
inline EngineParts& parts(const KestrivalEngine& engine) {
  return *engine.parts_;
}

}  // namespace kestrival::core::engine
