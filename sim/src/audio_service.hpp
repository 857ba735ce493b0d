// The audio service: the stream characteristic (notify) carries one audio packet per
// notification, the info characteristic (encrypted read) the format descriptor.
//
// Packet, little-endian: 01 type session(u16) seq(u32) payload
//   START (1): seq 0, payload descriptor (8) [+ trigger (1)]
//   FRAME (2): seq = frame number in the session, payload one 40-byte LC3 frame
//   END   (3): seq = frames produced, payload reason (1): 0 ok
#pragma once

#include <optional>

#include "kestrival/sim/mouse.hpp"

namespace kestrival::sim {

class AudioService final : public MouseService {
 public:
  AudioService(MouseContext& mouse, const MouseFeatures& features,
               sync::Clock::duration frame_interval);

  cb::SimServiceSpec spec() const override;
  cb::SimResponse read(cb::LinkId link, const cb::CBUUID& characteristic) override;
  void powered_down() override;

  void hold(VoiceKey key, std::size_t frames, const AudioFaults& faults);
  // START now, then FRAMEs one frame interval apart until release(), which sends the END.
  void press(VoiceKey key);
  bool release();
  void send(Bytes packet);
  void set_source(std::span<const std::int16_t> pcm);
  std::vector<Lc3Frame> frames(std::size_t count) const;

  // One packet of a hold, `half_slots` half frame intervals after its START.
  struct Timed {
    std::uint32_t half_slots;
    Bytes packet;
  };
  // The packets of one hold, in sending order.
  std::vector<Timed> plan(VoiceKey key, std::size_t frames, const AudioFaults& faults);

 private:
  MouseContext& mouse_;
  const bool has_info_;
  const bool has_stream_;
  const sync::Clock::duration frame_interval_;
  // Empty until a hold needs it or set_source() fills it: the default 440 Hz tone is encoded at
  // its first use, so the mouse connects without waiting for the encoder. Guarded by the mouse's
  // lock.
  mutable std::vector<Lc3Frame> source_;
  const std::vector<Lc3Frame>& source() const;
  std::uint16_t next_session_ = 1;
  std::vector<std::uint64_t> jobs_;  // packets not sent yet
  // The key held down until release(): its session, the frames sent so far and the next frame's
  // job.
  struct Pressed {
    std::uint16_t session;
    std::uint32_t frames = 0;
    std::uint64_t job = 0;
  };
  std::optional<Pressed> pressed_;
  void send_pressed_frame();
};

}  // namespace kestrival::sim
