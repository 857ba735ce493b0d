// The commands from the packet path to the stream worker, and the jobs of the re-transcription
// worker. Both travel on unbounded channels whose senders never wait.
//
// For one session the producers send Start, zero or more Audio, then at most one Finish or
// Cancel, and they send while holding the state's write lock, so the worker sees the commands
// in packet order; the Finish or Cancel of a session is queued before the next session's Start.
// A Finish may be queued before its recording's file is closed and renamed: it then says, once,
// whether that worked, and the worker asks the recogniser for the final text, reads the file and
// reports the recording only after it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "kestrival/asr/config.hpp"
#include "kestrival/base/sync/oneshot.hpp"
#include "kestrival/core/engine/state/trigger.hpp"

namespace kestrival::core::engine {

// Samples of a full audio chunk: 16 frames of 160 samples, 160 ms at 16 kHz.
inline constexpr std::size_t kChunkFrames = 16;
inline constexpr std::size_t kChunkSamples = 2560;

// The chunk buffers the stream worker is done with, for the packet path to fill again: a
// recording reuses a few buffers instead of allocating one every 160 ms. Safe to use from the
// packet path and the worker at once.
class ChunkPool {
 public:
  ChunkPool();
  // An empty buffer with room for one chunk: one handed back, or a new one.
  [[nodiscard]] std::vector<std::int16_t> take();
  // Keeps `buffer` for a later take() unless kKept are kept already or it has no room for a
  // chunk; otherwise it is freed.
  void give_back(std::vector<std::int16_t> buffer);
  // How many buffers are kept now.
  std::size_t kept() const;

  // Enough for the chunks that wait for the worker's next wake-up (half of them) and for a
  // worker a second behind, without the packet path allocating.
  static constexpr std::size_t kKept = 16;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::int16_t>> free_;  // room for kKept, reserved once
};

struct StreamCmd {
  // A recording opened. `wechat`: WeChat dictation is on and the recording is a dictation.
  struct Start {
    asr::AsrConfig asr_config;
    std::uint64_t session = 0;
    Trigger trigger = Trigger::Dictation;
    bool wechat = false;
    bool operator==(const Start&) const = default;
  };
  // One chunk of decoded audio (kChunkSamples when full), 16 kHz mono.
  struct Audio {
    std::vector<std::int16_t> pcm;
    std::uint64_t session = 0;
    bool operator==(const Audio&) const = default;
  };
  // The recording was finalised under its ".wav" name, or is being: recognise and deliver.
  struct Finish {
    std::vector<std::int16_t> tail;  // samples not yet sent, possibly none
    std::string name;                // final file name
    std::filesystem::path path;      // final full path
    std::uint64_t hud_generation = 0;
    std::uint64_t session = 0;
    double seconds = 0.0;
    Trigger trigger = Trigger::Dictation;
    // Whether the file was closed and renamed, sent once that is done; none when it was done
    // before the Finish was queued.
    std::shared_ptr<sync::oneshot::Receiver<bool>> saved = nullptr;
    bool operator==(const Finish&) const = default;
  };
  // The recording was closed without recognition: drop the session.
  struct Cancel {
    std::uint64_t session = 0;
    bool operator==(const Cancel&) const = default;
  };
  using Value = std::variant<Start, Audio, Finish, Cancel>;

  Value value;

  StreamCmd(Start c) : value(std::move(c)) {}
  StreamCmd(Audio c) : value(std::move(c)) {}
  StreamCmd(Finish c) : value(std::move(c)) {}
  StreamCmd(Cancel c) : value(c) {}

  // The session every variant carries (the mouse's 16-bit number, widened).
  [[nodiscard]] std::uint64_t session() const;
  bool operator==(const StreamCmd&) const = default;
};

// One recording to transcribe again: its file name, its full path, and whether to deliver the
// text.
struct RetranscribeJob {
  std::string name;
  std::filesystem::path path;
  bool inject = false;
  bool operator==(const RetranscribeJob&) const = default;
};

}  // namespace kestrival::core::engine
