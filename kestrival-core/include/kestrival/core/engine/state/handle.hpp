// KestrivalEngine: the clonable engine handle held by the shell and by every engine task.
//
// Copying the handle shares its parts (the state's cell, the operation locks, the channel
// senders, the task slots and the runtime), never copies them; their type is the engine's own
// (src/engine/state/parts.hpp), so outside the engine only the handle's operations reach them.
// The state sits behind one read-write lock (sync::StateLock), held briefly and never across a
// wait; the operation locks are taken before it. Outside the engine the handle's accessors read
// the state and the engine's operations change it.
//
// Everything the engine touches from outside comes in through one EngineSetup, so several
// engines can run side by side in one process, with one exception that is process-wide: the
// Bluetooth LE host. The connection's central managers are made the platform's way
// (CBCentralManager::create), from the one BluetoothSystem installed for the process
// (install_bluetooth_system), as a machine has one radio that every manager shares; engines side
// by side share it too.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrival/asr/model_install.hpp"
#include "kestrival/asr/runner.hpp"
#include "kestrival/asr/runtime.hpp"
#include "kestrival/base/sync/blocking_pool.hpp"
#include "kestrival/base/sync/broadcast.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/mpsc.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/core/engine/state/connection_event.hpp"
#include "kestrival/core/engine/state/recorder.hpp"
#include "kestrival/core/engine/state/records.hpp"
#include "kestrival/core/engine/state/sidecars.hpp"
#include "kestrival/core/engine/state/stream_cmd.hpp"
#include "kestrival/core/engine/state/warmup_queue.hpp"
#include "kestrival/core/update/client.hpp"
#include "kestrival/core/wechat/session.hpp"
#include "kestrival/input/app_launcher.hpp"
#include "kestrival/input/hid_monitor.hpp"
#include "kestrival/input/ime/bridge.hpp"
#include "kestrival/input/injection.hpp"
#include "kestrival/input/macro_executor.hpp"
#include "kestrival/input/permissions.hpp"
#include "kestrival/transport/timings.hpp"
#include "kestrival/transport/transport_event.hpp"

namespace kestrival::platform::audio_out {
class Host;
}

namespace kestrival::core::engine {

inline constexpr std::size_t kEventCapacity = 256;

// Wall-clock time for log times and recording names.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// How long the HUD stays after each occasion before it hides.
struct HudHideDelays {
  // Text delivered or silence; a WeChat dictation done.
  sync::Clock::duration dictation_done = std::chrono::milliseconds(850);
  sync::Clock::duration macro_ran = std::chrono::milliseconds(1400);  // its steps ran
  // Recognition, the hand-over to WeChat or a macro failed.
  sync::Clock::duration failure = std::chrono::milliseconds(3500);
  // The link lost, a disconnect, a re-transcription.
  sync::Clock::duration connection_lost = std::chrono::milliseconds(2400);
  sync::Clock::duration recording_closed = std::chrono::milliseconds(3000);  // stalled or broken
};

struct EngineTimings {
  HudHideDelays hud_hide;
  sync::Clock::duration watchdog_period = std::chrono::milliseconds(500);
  // A recording whose last packet is older than this (strictly) is closed by the watchdog.
  sync::Clock::duration stall_limit = std::chrono::milliseconds(1500);
  // Every this many watchdog ticks, an idle recognition worker is unloaded.
  std::uint32_t idle_check_ticks = 20;
  // How long a disconnect waits for the BLE session task to end before aborting it.
  sync::Clock::duration session_stop = std::chrono::seconds(3);
  // The BLE session tasks' transport limits, also those of firmware reads and uploads.
  transport::Timings transport;
  // The firmware probe's whole BLE read of the mouse's image slots.
  sync::Clock::duration firmware_probe = std::chrono::seconds(50);
  // The update service's requests of the firmware flows.
  update::UpdateTimings update_service;
  // How long the model download may receive nothing before it fails.
  std::chrono::seconds model_download_stall{60};
};

// The platform ports engine work reaches. The plain pointers must outlive the engine and every
// job it left on the blocking pool (a job whose waiter was stopped runs on); the shared ones are
// kept by the jobs that use them.
struct EnginePorts {
  platform::Keyboard* keyboard = nullptr;    // required
  platform::Clipboard* clipboard = nullptr;  // required
  platform::hid::System* hid = nullptr;      // none: the HID monitor does not run
  std::shared_ptr<platform::audio_out::Host> audio_out;
  // Where macro steps look for applications.
  std::shared_ptr<const input::LauncherConfig> launcher =
      std::make_shared<const input::LauncherConfig>(input::LauncherConfig::from_environment());
  // One accessibility prompt per minute among text delivery and macro steps.
  std::shared_ptr<input::AccessibilityPromptThrottle> prompt_throttle =
      std::make_shared<input::AccessibilityPromptThrottle>();
  wechat::WechatTimings wechat_timings;
  // Where the local model installation downloads the model and the runtime from.
  asr::ModelSource model_source;
  asr::runtime::RuntimeSources runtime_sources;
  input::InjectionTimings injection_timings;
  input::MacroTimings macro_timings;
};

// The pool the engine's blocking work wants: a voice macro holds its worker for as long as its
// delays last, so the pool grows while jobs wait, and no number of macros keeps a dictation's
// delivery or a file listing waiting behind them.
inline constexpr sync::PoolSize engine_pool_size{
    .workers = 4, .most_workers = 512, .keep_idle = std::chrono::seconds(10)};

struct EngineSetup {
  // Every wait, timer, tick and instant of the engine reads this clock; it must outlive the
  // engine, its tasks and its blocking jobs.
  sync::Clock* clock = &sync::system_clock();
  WallClock wall_clock = [] { return std::chrono::system_clock::now(); };
  std::shared_ptr<sync::BlockingPool> pool;  // required; sized as engine_pool_size
  std::shared_ptr<asr::AsrRunner> asr;       // required; built over `pool`
  // The input-method bridge is started by assemble() over these, on the engine's context.
  std::shared_ptr<const input::ime::ImeInputSources> ime_sources;  // required
  input::ime::SocketLocation ime_socket;
  input::ime::Timings ime_timings;
  EnginePorts ports;
  config::AppConfig config;
  std::filesystem::path config_path;
  // Where start() copied a stored configuration it could not read before running on the defaults.
  std::optional<std::filesystem::path> config_set_aside;
  asr::ModelStatus model_status;
  input::PermissionStatus permissions;
  EngineTimings timings;
  DecoderFactory make_decoder = lc3_frame_decoders();
};

// Throws std::invalid_argument naming each required part `setup` lacks (its clock, pool,
// recognition runner, input sources, decoders, keyboard or clipboard port). assemble() and
// start() check this first, so that a driver that forgot one learns which at once.
void check_engine_setup(const EngineSetup& setup);

// The handle's locks, channel senders, task slots and runtime, declared in the engine's own
// sources (src/engine/state/parts.hpp): outside the engine only the operations reach them.
struct EngineParts;

// The receivers of the engine's four unbounded channels, for the tasks start spawns.
struct EngineReceivers {
  sync::mpsc::Receiver<RetranscribeJob> asr_jobs;
  sync::mpsc::Receiver<StreamCmd> stream_cmds;
  sync::mpsc::Receiver<SessionEvent> transport;
  sync::mpsc::Receiver<input::MouseInputEvent> mouse_input;
};

class KestrivalEngine;

struct AssembledEngine;

class KestrivalEngine {
 public:
  // Builds the handle without starting any engine task: the state (with the log line
  // "Kestrival 客户端核心引擎已启动"), the channels (the event broadcast's first receiver dropped),
  // the input-method bridge, the HID monitor when `debug_mode` is on, the stream worker's empty
  // slot and the five operation locks. Throws std::invalid_argument when a required part of the
  // setup is missing and std::system_error when the timer thread cannot start.
  [[nodiscard]] static AssembledEngine assemble(EngineSetup setup);
  // The engine as the application runs it: the configuration folder cleared of a killed
  // client's leftovers, the configuration loaded (defaults when there is none), its recordings
  // folder created and cleared of such leftovers too (so only under the instance lock:
  // AppConfig::clear_save_leftovers, clear_recording_leftovers), permissions and model probed, then
  // assembled and its tasks spawned in order. Returns at once; waits for no task. `setup`'s config,
  // model status and permissions are replaced by what start finds. Fails with the text of the
  // first thread that could not start (the engine cannot run without any of them); what had
  // started is stopped again.
  [[nodiscard]] static Result<KestrivalEngine, std::string> start(EngineSetup setup);

  // A receiver of the events sent from now on.
  [[nodiscard]] sync::broadcast::Receiver<CoreEvent> subscribe() const;
  // The bridge status, then the state under the read lock. Never call it holding the state lock.
  [[nodiscard]] AppSnapshot snapshot() const;
  // snapshot() broadcast as CoreEvent::Snapshot, in the order the snapshots are read.
  void emit_snapshot() const;
  // The configuration in effect, copied under the read lock.
  [[nodiscard]] config::AppConfig current_config() const;
  // The mouse's channels held now ("left", "sw3"...), in name order.
  [[nodiscard]] std::vector<std::string> mouse_buttons_held() const;
  // The HUD and the theme as `get_hud_view` answers them (write_hud_view), written under the read
  // lock without copying the HUD.
  void write_hud_view(json::Writer& w) const;
  // The buffers the packet path fills with audio and the stream worker hands back.
  [[nodiscard]] std::shared_ptr<ChunkPool> chunk_pool() const;
  // Sends `event`, ignoring the outcome (no receiver is not an error).
  void send_event(CoreEvent event) const;

  // After `delay`, hides the HUD when `hud_generation` still equals `generation` and the
  // phase is "done" or "error", and broadcasts it; otherwise does nothing. Returns at once.
  void schedule_hud_hide(std::uint64_t generation, sync::Clock::duration delay) const;

  // One audio packet of the transport, processed and published: under the write lock
  // EngineInner::process_audio_packet, the HUD broadcast and the stream commands in order; after
  // releasing it the hide of a closed recording (EngineTimings::hud_hide.recording_closed), the
  // snapshot and RecordingsChanged, as the effects ask.
  // With `session`, the packet is dropped unless that BLE session is the current one, tested in
  // the same write-lock section: no disconnect can come between the test and the packet.
  void handle_audio_packet(std::span<const std::uint8_t> packet,
                           std::optional<std::uint64_t> session = std::nullopt) const;

  // Spawns the watchdog task: stalled recordings and the idle recognition worker.
  [[nodiscard]] Result<void, std::string> spawn_watchdog() const;

  // Spawns an engine task named `name` whose context descends from the engine's root. The
  // runtime lists the handle while the body runs; a body that returns takes it out again. A
  // task that cannot start is logged, and its text is the error ("cannot start the engine task
  // <name>: <the system's text>").
  [[nodiscard]] Result<void, std::string> spawn_task(std::string name, sync::Task::Body body) const;
  // As spawn_task, also giving back the task's abort and end; none once the engine has ended.
  [[nodiscard]] Result<std::optional<sync::TaskControl>, std::string> spawn_controlled_task(
      std::string name, sync::Task::Body body) const;
  // As spawn_task, handing back the task's handle instead of keeping it (the stream worker's).
  // Once the engine has ended, no task starts: that is an error too.
  [[nodiscard]] Result<sync::Task, std::string> spawn_owned_task(std::string name,
                                                                 sync::Task::Body body) const;

  // The engine's root context, the parent of every task's context.
  const sync::Context& context() const;
  sync::Clock& clock() const;
  sync::BlockingPool& pool() const;
  const EnginePorts& ports() const;
  const EngineTimings& timings() const;

 private:
  explicit KestrivalEngine(std::shared_ptr<EngineParts> parts) : parts_(std::move(parts)) {}
  // The engine's sources reach the parts through this (defined in parts.hpp).
  friend EngineParts& parts(const KestrivalEngine& engine);

  std::shared_ptr<EngineParts> parts_;
};

struct AssembledEngine {
  KestrivalEngine engine;
  EngineReceivers receivers;
};

}  // namespace kestrival::core::engine
