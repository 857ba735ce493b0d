// Connection control: the BLE session task, connect and disconnect, and the pause and resume of
// the audio path around firmware work.
#include "kestrival/core/engine/control/connection.hpp"

#include "engine/control/control_texts.hpp"
#include "engine/state/state.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/transport/transport_loop.hpp"

namespace kestrival::core::engine {
namespace {

// The session task: the transport loop, its events sent straight onto the consumer's channel
// tagged with this task's number (audio packets from the Bluetooth callback's thread, the rest
// from this task's), so that no relay thread stands between a packet and the consumer.
sync::Task::Body session_body(sync::mpsc::Sender<SessionEvent> consumer, std::uint64_t session,
                              std::optional<std::string> target, sync::watch::Receiver<bool> stop,
                              transport::Timings timings) {
  transport::EventSink events(
      [consumer = std::move(consumer), session](transport::TransportEvent event) mutable {
        (void)consumer.send(SessionEvent{session, std::move(event)});
      });
  return [events = std::move(events), target = std::move(target), stop = std::move(stop),
          timings](const sync::Context& ctx) mutable {
    transport::run_transport_loop(ctx, std::move(target), std::move(events), std::move(stop),
                                  timings);
  };
}

void send_cancel(const KestrivalEngine& engine, const std::optional<ClosedRecording>& closed) {
  if (closed) (void)parts(engine).stream_cmds.send(StreamCmd::Cancel{closed->session});
}

// The session ended or was stopped: no device, Disconnected, one more disconnection.
void mark_disconnected(EngineInner& s) {
  s.device.reset();
  s.touchpad_tx.reset();
  s.connection_status = ConnectionStatus::Disconnected;
  s.disconnect_count += 1;
}

}  // namespace

void connect(const KestrivalEngine& engine, const sync::Context& ctx) {
  auto guard = parts(engine).connection_lock->lock(ctx);
  if (!guard) return;
  connect_locked(engine);
}

void connect_locked(const KestrivalEngine& engine) {
  std::optional<std::string> target;
  std::uint64_t session = 0;
  {
    auto s = parts(engine).inner->write();
    if (s->audio_paused_for_ota) {
      s->push_log(LogLevel::Warn, std::string(texts::kConnectRefusedDuringOta));
      return;
    }
    if (s->transport_task) return;
    s->connection_status = ConnectionStatus::Connecting;
    s->last_error.reset();
    s->connect_attempts += 1;
    s->push_log(LogLevel::Info, std::string(texts::kConnecting));
    target = s->config.ble_address;
    // Current before the task exists: its first events may be applied before its handle is
    // stored below.
    session = ++s->last_transport_session;
    s->transport_session = session;
  }
  auto [stop_tx, stop_rx] = sync::watch::channel(false);
  auto task = engine.spawn_owned_task(
      "ble-session-task", session_body(parts(engine).transport_tx, session, std::move(target),
                                       std::move(stop_rx), engine.timings().transport));
  {
    auto s = parts(engine).inner->write();
    s->transport_stop.emplace(std::move(stop_tx));
    if (task) {
      s->transport_task.emplace(std::move(*task));
    } else {
      // No session to wait for: the attempt has failed, and says why.
      s->transport_task.reset();
      s->transport_session = 0;
      s->connection_status = ConnectionStatus::Disconnected;
      s->last_error = task.error();
      s->push_log(LogLevel::Error, task.error());
    }
  }
  engine.emit_snapshot();
}

void disconnect(const KestrivalEngine& engine, const sync::Context& ctx) {
  auto guard = parts(engine).connection_lock->lock(ctx);
  if (!guard) return;
  disconnect_locked(engine, ctx);
}

void disconnect_locked(const KestrivalEngine& engine, const sync::Context& ctx) {
  std::optional<sync::watch::Sender<bool>> stop;
  std::optional<sync::Task> task;
  {
    auto s = parts(engine).inner->write();
    stop.swap(s->transport_stop);
    task.swap(s->transport_task);
    s->transport_session = 0;  // whatever that task still sends is stale from here on
  }
  if (stop) {
    stop->send(true);
    stop.reset();
  }
  if (task && !task->join_for(ctx, engine.timings().session_stop)) {
    task->abort();
    (void)task->join(ctx);
  }
  std::optional<ClosedRecording> closed;
  {
    auto s = parts(engine).inner->write();
    closed = s->abort_recorder(std::string(texts::kUserDisconnectReason));
    mark_disconnected(*s);
    s->push_log(LogLevel::Info, std::string(texts::kDisconnected));
    send_cancel(engine, closed);
  }
  if (closed)
    engine.schedule_hud_hide(closed->hud_generation, engine.timings().hud_hide.connection_lost);
  engine.emit_snapshot();
}

PausedAudio pause_audio(const KestrivalEngine& engine, const sync::Context& ctx, bool for_ota) {
  auto events = engine.subscribe();
  PausedAudio paused;
  for (;;) {
    {
      auto s = parts(engine).inner->write();
      if (!s->recorder) {
        s->audio_paused = true;
        s->audio_paused_for_ota = for_ota;
        const auto& address = s->config.ble_address;
        if (address && !text::trim(*address).empty()) {
          paused.target = address;
        } else if (s->device) {
          paused.target = s->device->address;
        }
        paused.was_connected = s->transport_task.has_value();
        break;
      }
    }
    (void)events.recv(ctx);  // any event, a lag or a close: look again
  }
  if (paused.was_connected) disconnect_locked(engine, ctx);
  {
    auto s = parts(engine).inner->write();
    s->connection_status = for_ota ? ConnectionStatus::Ota : ConnectionStatus::Checking;
  }
  engine.emit_snapshot();
  return paused;
}

void resume_audio(const KestrivalEngine& engine, bool reconnect) {
  {
    auto s = parts(engine).inner->write();
    s->audio_paused = false;
    s->audio_paused_for_ota = false;
    s->connection_status = ConnectionStatus::Disconnected;
  }
  if (reconnect) {
    connect_locked(engine);
  } else {
    engine.emit_snapshot();
  }
}

namespace {

// Every event of a session that is no longer the current one is dropped, whatever it says: a
// stopped or replaced session's status, log lines and link changes describe no mouse the
// client holds.
struct ApplySessionEvent {
  const KestrivalEngine& engine;
  std::uint64_t session;

  // Runs `change` under the write lock when the session is the current one, then broadcasts
  // the snapshot; a stale event changes nothing. The session number alone decides, not the
  // task handle: the number is recorded before the task starts, the handle only after it may
  // have sent.
  template <class Change>
  void if_current(Change&& change) const {
    {
      auto s = parts(engine).inner->write();
      if (s->transport_session != session) return;
      change(*s);
    }
    engine.emit_snapshot();
  }
  void operator()(transport::event::Connecting& e) const {
    if_current([&](EngineInner& s) {
      s.connection_status = ConnectionStatus::Connecting;
      s.push_log(LogLevel::Info, std::move(e.text));
    });
  }
  void operator()(transport::event::Connected& e) const {
    if_current([&](EngineInner& s) {
      s.touchpad_tx.emplace(std::move(e.touchpad));
      s.device = std::move(e.info);
      s.connection_status = ConnectionStatus::Connected;
      s.last_error.reset();
    });
  }
  void operator()(transport::event::Disconnected& e) const {
    std::optional<ClosedRecording> closed;
    if_current([&](EngineInner& s) {
      closed = s.abort_recorder(std::string(texts::kLinkLostReason));
      mark_disconnected(s);
      s.last_error = e.text;
      s.push_log(LogLevel::Warn, std::move(e.text));
      send_cancel(engine, closed);
    });
    if (closed)
      engine.schedule_hud_hide(closed->hud_generation, engine.timings().hud_hide.connection_lost);
  }
  // The session is tested inside the packet's own write-lock section.
  void operator()(transport::event::AudioPacket& e) const {
    engine.handle_audio_packet(e.bytes, session);
  }
  void operator()(transport::event::Status& e) const {
    if_current([&](EngineInner& s) {
      s.mouse_status = e.status;
      s.status_packets_received += 1;
      s.last_status_at = s.now();
    });
  }
  void operator()(transport::event::Log& e) const {
    if_current([&](EngineInner& s) { s.push_log(e.level, std::move(e.message)); });
  }
};

}  // namespace

void apply_session_event(const KestrivalEngine& engine, SessionEvent tagged) {
  std::visit(ApplySessionEvent{engine, tagged.session}, tagged.event);
}

Result<void, std::string> spawn_transport_consumer(const KestrivalEngine& engine,
                                                   sync::mpsc::Receiver<SessionEvent> events) {
  return engine.spawn_task("transport-consumer",
                           [engine, events = std::move(events)](const sync::Context& ctx) mutable {
                             while (auto event = events.recv(ctx))
                               apply_session_event(engine, std::move(*event));
                           });
}

}  // namespace kestrival::core::engine
