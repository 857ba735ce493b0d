// The transport consumer and connection control: the BLE session task started and stopped, the
// audio path paused and resumed around firmware work, and the engine's shutdown.
//
// Lock order: connection_lock (taken by connect, disconnect and the firmware flows around
// pause_audio ... resume_audio), then the state lock, taken and released inside. The *_locked
// operations and the pause and resume expect the caller to hold connection_lock.
//
// Events a session task left queued after disconnect_locked or pause_audio stopped it change
// no connection state: their connecting, connected, disconnected and audio events are dropped
// (their status and log lines still count).
#pragma once

#include <optional>
#include <string>

#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/mpsc.hpp"
#include "kestrival/core/engine/state/connection_event.hpp"
#include "kestrival/core/engine/state/handle.hpp"

namespace kestrival::core::engine {

// The consumer task, applying every session event in arrival order; spawned once by start.
[[nodiscard]] Result<void, std::string> spawn_transport_consumer(
    const KestrivalEngine& engine, sync::mpsc::Receiver<SessionEvent> events);
// One session event applied (the consumer's body, one event).
void apply_session_event(const KestrivalEngine& engine, SessionEvent event);

// Takes connection_lock, then connect_locked.
void connect(const KestrivalEngine& engine, const sync::Context& ctx);
// Starts a BLE session task unless one runs or a firmware upload holds the link.
void connect_locked(const KestrivalEngine& engine);
// Takes connection_lock, then disconnect_locked.
void disconnect(const KestrivalEngine& engine, const sync::Context& ctx);
// Stops the session task (aborted when it has not ended within the engine's session_stop
// limit), closes an open recording as ".partial.wav" and reports "disconnected", also when
// nothing was connected.
void disconnect_locked(const KestrivalEngine& engine, const sync::Context& ctx);

struct PausedAudio {
  std::optional<std::string> target;  // the address firmware work should use, if known
  bool was_connected = false;         // a session task ran before the pause
  bool operator==(const PausedAudio&) const = default;
};
// Waits until no recording is open (no limit), stops the session, and holds the audio path:
// status "ota" for an upload (connecting refused meanwhile), "checking" for a probe.
[[nodiscard]] PausedAudio pause_audio(const KestrivalEngine& engine, const sync::Context& ctx,
                                      bool for_ota);
// Releases the audio path; starts the session again when `reconnect`.
void resume_audio(const KestrivalEngine& engine, bool reconnect);

// Takes the HID monitor out of its slot and stops it on the blocking pool.
void stop_hid_monitor(const KestrivalEngine& engine, const sync::Context& ctx);
// Ends the stream worker, the re-transcription worker, the HID monitor, the connection and the
// recognition worker, in that order, waiting for each; the caller bounds it (the application
// gives it 5 s). The consumer keeps running.
void shutdown(const KestrivalEngine& engine, const sync::Context& ctx);

}  // namespace kestrival::core::engine
