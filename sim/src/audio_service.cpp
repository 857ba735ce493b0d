/*
 * Builds the mouse's audio packets and times their sending. A hold has its packets planned in
 * advance, scripted faults included, and queued as one job per packet; a pressed key sends its
 * START at once, and every frame job then queues the next until release. Both ways draw session
 * numbers from one counter and frames from one repeating LC3 source, and both go out through
 * send(). Powering down cancels the jobs of both without sending an END, and the session counter
 * carries on from where it was.
 */
#include "audio_service.hpp"

#include <algorithm>

#include "uuids.hpp"

namespace kestrival::sim {
namespace {

constexpr std::uint8_t kStart = 1;
constexpr std::uint8_t kFrame = 2;
constexpr std::uint8_t kEnd = 3;

Bytes packet(std::uint8_t type, std::uint16_t session, std::uint32_t seq,
             std::span<const std::uint8_t> payload) {
  Bytes out(8 + payload.size());
  out[0] = 0x01;
  out[1] = type;
  out[2] = static_cast<std::uint8_t>(session & 0xFF);
  out[3] = static_cast<std::uint8_t>(session >> 8);
  for (std::size_t i = 0; i < 4; ++i)
    out[4 + i] = static_cast<std::uint8_t>((seq >> (8 * i)) & 0xFF);
  std::copy(payload.begin(), payload.end(), out.begin() + 8);
  return out;
}

Bytes start_packet(std::uint16_t session, VoiceKey key, const AudioFaults& faults) {
  const auto& format = transport::kSupportedAudioFormatBytes;
  Bytes payload = faults.start_descriptor.value_or(Bytes(format.begin(), format.end()));
  if (!faults.start_without_trigger)
    payload.push_back(faults.trigger.value_or(static_cast<std::uint8_t>(key)));
  return packet(kStart, session, 0, payload);
}

// Subtracting after the lower-bound test avoids the overflow that first + count could have. The
// range (3, 2) drops frames 3 and 4.
bool dropped(const AudioFaults& faults, std::uint32_t frame) {
  return std::any_of(faults.drop_frames.begin(), faults.drop_frames.end(), [&](const auto& range) {
    return frame >= range.first && frame - range.first < range.second;
  });
}

std::optional<std::uint32_t> lateness(const AudioFaults& faults, std::uint32_t frame) {
  for (const auto& [late, by] : faults.late_frames) {
    if (late == frame) return by;
  }
  return std::nullopt;
}

}  // namespace

AudioService::AudioService(MouseContext& mouse, const MouseFeatures& features,
                           sync::Clock::duration frame_interval)
    : mouse_(mouse),
      has_info_(features.audio_info),
      has_stream_(features.audio_stream),
      frame_interval_(frame_interval) {}

cb::SimServiceSpec AudioService::spec() const {
  using P = cb::CBCharacteristicProperties;
  cb::SimServiceSpec spec{cbuuid(transport::AUDIO_SERVICE_UUID)};
  if (has_stream_)
    spec.characteristics.push_back({cbuuid(transport::AUDIO_STREAM_UUID), P::Notify});
  if (has_info_)
    spec.characteristics.push_back({cbuuid(transport::AUDIO_INFO_UUID), P::Read, true});
  return spec;
}

cb::SimResponse AudioService::read(cb::LinkId link, const cb::CBUUID& characteristic) {
  if (characteristic != cbuuid(transport::AUDIO_INFO_UUID))
    return MouseService::read(link, characteristic);
  const auto& format = transport::kSupportedAudioFormatBytes;
  return cb::SimResponse::ok(Bytes(format.begin(), format.end()));
}

void AudioService::powered_down() {
  for (auto job : jobs_)
    mouse_.cancel(job);
  jobs_.clear();
  if (pressed_) mouse_.cancel(pressed_->job);
  pressed_.reset();
}

void AudioService::set_source(std::span<const std::int16_t> pcm) {
  source_ = encode_lc3(pcm);
  // Callers index the source modulo its size, so an empty recording becomes one zeroed frame to
  // keep that from dividing by zero.
  if (source_.empty()) source_.push_back(Lc3Frame{});
}

const std::vector<Lc3Frame>& AudioService::source() const {
  if (source_.empty()) source_ = encode_lc3(tone(440.0, 100));
  return source_;
}

std::vector<Lc3Frame> AudioService::frames(std::size_t count) const {
  const auto& source = this->source();
  std::vector<Lc3Frame> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(source[i % source.size()]);
  return out;
}

// Times count in half slots so that a late frame fits between two regular ones. Without a restart,
// frame i sits at 2 * (i + 1): frame 3 late by 2 goes to 2 * (4 + 2) + 1 = 13, after frame 5 at 12
// and before frame 6 at 14.
std::vector<AudioService::Timed> AudioService::plan(VoiceKey key, std::size_t frames,
                                                    const AudioFaults& faults) {
  const auto& source = this->source();
  std::vector<Timed> out;
  std::uint16_t session = next_session_++;
  out.push_back({0, start_packet(session, key, faults)});
  std::uint32_t slot = 1;
  std::uint32_t first_of_session = 0;  // hold frame that is seq 0 of the current session
  for (std::uint32_t i = 0; i < frames; ++i, ++slot) {
    // The new START takes this frame's slot and the frame follows one slot later as seq 0. With
    // restart_at 3, START is at half slot 8 and frame 3 at 10. The old session gets no END.
    if (faults.restart_at == i) {
      session = next_session_++;
      first_of_session = i;
      out.push_back({2 * slot++, start_packet(session, key, faults)});
    }
    // The loop still advances the slot, so a dropped frame leaves a gap in both time and seq.
    if (dropped(faults, i)) continue;
    const std::uint16_t carried = faults.wrong_session_at == i ? session + 1 : session;
    const auto& lc3 = source[i % source.size()];
    Bytes bytes = packet(kFrame, carried, i - first_of_session, lc3);
    if (auto by = lateness(faults, i)) {
      out.push_back({2 * (slot + *by) + 1, std::move(bytes)});  // right after frame i + by
      continue;
    }
    const int copies =
        std::count(faults.duplicate_frames.begin(), faults.duplicate_frames.end(), i) + 1;
    for (int c = 0; c < copies; ++c)
      out.push_back({2 * slot, bytes});
  }
  if (!faults.omit_end) {
    // Dropped frames count as produced, which lets a receiver notice the loss. Ten frames with a
    // restart at 4 give 6.
    const std::uint32_t produced = static_cast<std::uint32_t>(frames) - first_of_session;
    const std::uint8_t reason[] = {faults.end_reason};
    out.push_back({2 * slot, packet(kEnd, session, produced, reason)});
  }
  // Late frames were appended out of time order. Stability keeps frames that fall on the same half
  // slot in frame order, such as frame 1 late by 2 and frame 2 late by 1, both at 9.
  std::stable_sort(out.begin(), out.end(),
                   [](const Timed& a, const Timed& b) { return a.half_slots < b.half_slots; });
  return out;
}

void AudioService::hold(VoiceKey key, std::size_t frames, const AudioFaults& faults) {
  for (auto& timed : plan(key, frames, faults)) {
    // Multiplying before halving keeps the odd half slots: 13 of them at 10 ms give 65 ms.
    const auto delay = frame_interval_ * timed.half_slots / 2;
    jobs_.push_back(mouse_.schedule(
        delay, [this, bytes = std::move(timed.packet)]() mutable { send(std::move(bytes)); }));
  }
}

void AudioService::press(VoiceKey key) {
  release();  // a key still down goes up first
  pressed_ = Pressed{next_session_++};
  send(start_packet(pressed_->session, key, {}));
  pressed_->job = mouse_.schedule(frame_interval_, [this] { send_pressed_frame(); });
}

void AudioService::send_pressed_frame() {
  // A key must be down here. That holds because release() and powered_down() cancel the job before
  // they clear pressed_.
  auto& held = *pressed_;
  const auto& source = this->source();
  send(packet(kFrame, held.session, held.frames, source[held.frames % source.size()]));
  ++held.frames;
  held.job = mouse_.schedule(frame_interval_, [this] { send_pressed_frame(); });
}

bool AudioService::release() {
  if (!pressed_) return false;
  // Cancelled before the END goes out, so that no FRAME can follow it. After frames 0 to 4 the END
  // carries seq 5.
  mouse_.cancel(pressed_->job);
  const std::uint8_t ok[] = {0};
  send(packet(kEnd, pressed_->session, pressed_->frames, ok));
  pressed_.reset();
  return true;
}

void AudioService::send(Bytes packet) {
  // Without the stream characteristic packets are discarded here, while sessions and frame timing
  // run on as usual.
  if (has_stream_) mouse_.notify(cbuuid(transport::AUDIO_STREAM_UUID), std::move(packet));
}

}  // namespace kestrival::sim
