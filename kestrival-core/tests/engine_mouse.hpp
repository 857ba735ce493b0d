// The mouse's side of recordings in engine tests, and readers of what the engine produced.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "engine_fixture.hpp"
#include "kestrival/base/time.hpp"
#include "kestrival/testkit/lc3_tone.hpp"

namespace kestrival::core::engine::testing {

using Samples = std::vector<std::int16_t>;

// The mouse's side of one recording: the packets it sends and, beside them, liblc3's own
// decoding of what the engine receives (concealment for the frames it skips).
class Mouse {
 public:
  explicit Mouse(std::size_t frame_count = 80)
      : frames_(testkit::encode_lc3_frames(testkit::sweep_signal(300, 3000, frame_count, 2000))) {}

  std::vector<std::uint8_t> start(std::uint16_t session, std::uint8_t trigger = 0) {
    session_ = session;
    next_ = 0;
    reference_ = lc3::Lc3Decoder::new_kestrival().value();
    decoded_.clear();
    return testkit::audio_start_packet(session, trigger);
  }
  // FRAME `seq`, the frames between the last one sent and it concealed by the reference.
  std::vector<std::uint8_t> frame(std::uint32_t seq) {
    for (; next_ < seq; ++next_)
      append(reference_->decode_plc().value());
    append(reference_->decode_frame(frames_.at(seq)).value());
    next_ = seq + 1;
    return testkit::audio_packet(testkit::kAudioFrame, session_, seq, frames_.at(seq));
  }
  // FRAMEs first..last-1.
  std::vector<std::vector<std::uint8_t>> frames(std::uint32_t first, std::uint32_t last) {
    std::vector<std::vector<std::uint8_t>> out;
    for (std::uint32_t seq = first; seq < last; ++seq)
      out.push_back(frame(seq));
    return out;
  }
  // END with `count` frames; a tail the engine conceals when the reason is 0.
  std::vector<std::uint8_t> end(std::uint32_t count, std::uint8_t reason = 0) {
    if (reason == 0 && count >= next_ && count - next_ <= kGapAllowance) {
      for (; next_ < count; ++next_)
        append(reference_->decode_plc().value());
    }
    const std::uint8_t payload[] = {reason};
    return testkit::audio_packet(testkit::kAudioEnd, session_, count, payload);
  }
  // A FRAME the engine is expected to refuse or fail on: the reference does not change.
  std::vector<std::uint8_t> raw_frame(std::uint32_t seq) const {
    return testkit::audio_packet(testkit::kAudioFrame, session_, seq, frames_.at(seq));
  }
  const Samples& decoded() const { return decoded_; }
  const lc3::Pcm& last_block() const { return last_; }

 private:
  void append(const lc3::Pcm& pcm) {
    decoded_.insert(decoded_.end(), pcm.begin(), pcm.end());
    last_ = pcm;
  }
  std::vector<testkit::Lc3ToneFrame> frames_;
  std::optional<lc3::Lc3Decoder> reference_;
  std::uint16_t session_ = 0;
  std::uint32_t next_ = 0;
  Samples decoded_;
  lc3::Pcm last_{};
};

// The samples of a 16 kHz mono 16-bit WAV file whose header sizes match its data.
inline Samples read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  EXPECT_GE(bytes.size(), 44u) << path;
  if (bytes.size() < 44) return {};
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
  };
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(24), 16000u);
  EXPECT_EQ(u32(4), bytes.size() - 8);
  EXPECT_EQ(u32(40), bytes.size() - 44);
  Samples out((bytes.size() - 44) / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto lo = static_cast<std::uint8_t>(bytes[44 + 2 * i]);
    const auto hi = static_cast<std::uint8_t>(bytes[45 + 2 * i]);
    out[i] = static_cast<std::int16_t>(lo | (hi << 8));
  }
  return out;
}

inline std::string stem(std::uint16_t session) {
  return fmt::format("kestrival-{}-{:04x}",
                     time::local_file_stamp(std::chrono::system_clock::time_point(
                         std::chrono::milliseconds(1'781'000'123'456))),
                     session);
}

inline std::vector<std::string> kinds(const std::vector<StreamCmd>& commands) {
  std::vector<std::string> out;
  for (const auto& cmd : commands) {
    out.push_back(std::visit(
        [](const auto& c) -> std::string {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, StreamCmd::Start>)
            return fmt::format("start {}", c.session);
          if constexpr (std::is_same_v<T, StreamCmd::Audio>)
            return fmt::format("audio {}", c.session);
          if constexpr (std::is_same_v<T, StreamCmd::Finish>)
            return fmt::format("finish {}", c.session);
          if constexpr (std::is_same_v<T, StreamCmd::Cancel>)
            return fmt::format("cancel {}", c.session);
        },
        cmd.value));
  }
  return out;
}

inline std::vector<HudState> huds(const std::vector<CoreEvent>& events) {
  std::vector<HudState> out;
  for (const auto& e : events)
    if (const auto* hud = std::get_if<CoreEvent::Hud>(&e.value)) out.push_back(hud->hud);
  return out;
}

inline std::size_t count_of(const std::vector<CoreEvent>& events, std::size_t index) {
  return static_cast<std::size_t>(std::count_if(
      events.begin(), events.end(), [&](const CoreEvent& e) { return e.value.index() == index; }));
}

constexpr std::size_t kSnapshotIndex = 0;
constexpr std::size_t kRecordingsChangedIndex = 3;

inline double rms_of(const lc3::Pcm& pcm) {
  double sum = 0;
  for (auto s : pcm)
    sum += (s / 32768.0) * (s / 32768.0);
  return std::sqrt(sum / 160);
}

}  // namespace kestrival::core::engine::testing
