// Publishing what one audio packet did. The HUD event and the stream commands leave before the
// write lock is released, so the worker and the HUD see the packets' order; everything that reads
// the state itself (the snapshot) or waits (the hide timer) comes after. A finished recording's
// Finish leaves before its file is saved, and its HUD after.
#include "engine/state/state.hpp"
#include "kestrival/core/engine/state/handle.hpp"

namespace kestrival::core::engine {

void KestrivalEngine::handle_audio_packet(std::span<const std::uint8_t> packet,
                                          std::optional<std::uint64_t> session) const {
  PacketEffects effects;
  {
    auto s = parts_->inner->write();
    if (session && s->transport_session != *session) return;
    effects = s->process_audio_packet(packet);
    if (effects.hud) send_event(CoreEvent::Hud{std::move(*effects.hud)});
    for (auto& command : effects.commands) {
      if (effects.audio_can_wait && std::holds_alternative<StreamCmd::Audio>(command.value)) {
        (void)parts_->stream_cmds.send_quietly(std::move(command));
      } else {
        (void)parts_->stream_cmds.send(std::move(command));
      }
    }
    // The recognition of a finished recording starts while its file is closed and renamed; the
    // worker hears whether that worked only after the HUD saying so has left.
    if (effects.finalising) {
      s->complete_finalize(effects);
      send_event(CoreEvent::Hud{std::move(*effects.hud)});
      effects.finalising->announce();
    }
  }
  if (effects.hide_generation)
    schedule_hud_hide(*effects.hide_generation, timings().hud_hide.recording_closed);
  if (effects.snapshot) emit_snapshot();
  if (effects.recordings_changed) send_event(CoreEvent::RecordingsChanged{});
}

}  // namespace kestrival::core::engine
