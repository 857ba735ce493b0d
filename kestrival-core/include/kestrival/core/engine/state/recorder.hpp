// The open recording: its WAV writer, its LC3 decoder and the audio not yet handed to the stream
// worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/core/engine/state/trigger.hpp"
#include "kestrival/lc3/decoder.hpp"

namespace kestrival::core::engine {

// The length of `frames` LC3 frames, in seconds.
[[nodiscard]] constexpr double frames_to_seconds(std::uint32_t frames) {
  constexpr double kFrameSeconds = lc3::kFrameUs / 1e6;
  return frames * kFrameSeconds;
}

// What a recording decodes with. The engine uses liblc3 (lc3_frame_decoders()); the seam lets a
// test fail a decoder where liblc3 itself cannot be made to fail.
class FrameDecoder {
 public:
  virtual ~FrameDecoder() = default;
  [[nodiscard]] virtual Result<lc3::Pcm, lc3::Lc3Error> decode_frame(
      std::span<const std::uint8_t> frame) = 0;
  [[nodiscard]] virtual Result<lc3::Pcm, lc3::Lc3Error> decode_plc() = 0;
};

// Called once per START; an error is the decoder set-up's failure.
using DecoderFactory = std::function<Result<std::unique_ptr<FrameDecoder>, lc3::Lc3Error>()>;

// Lc3Decoder::new_kestrival for every recording.
[[nodiscard]] DecoderFactory lc3_frame_decoders();

// A canonical 44-byte-header PCM WAV file (16000 Hz, mono, 16-bit little-endian) being written.
// The header's sizes are written by close(), or by the destructor when close() was not called.
// Samples go straight to the file, with no buffer in between: a process killed mid-recording
// leaves every sample written so far on disk (under a header that still says 0 data bytes).
// Appending allocates nothing.
class WavWriter {
 public:
  // Creates (truncating) the file and writes a header with zero sizes; a file whose header
  // cannot be written is removed. The error is the system's text, as "No such file or directory
  // (os error 2)".
  [[nodiscard]] static Result<WavWriter, std::string> create(const std::filesystem::path& path);
  // Gives a recording this writer began and never closed (its process was killed) the header
  // close() would have written: the sizes of the data on disk, a half sample at the end cut off.
  // Touches only a regular file (not through a link) that starts with this writer's header.
  // The file keeps its access and modification times: the repair changes no audio. The error is the
  // system's text, or "not a recording of this client".
  [[nodiscard]] static Result<void, std::string> repair_unclosed(const std::filesystem::path& path);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) noexcept;
  ~WavWriter();

  // Appends the samples to the file. The error is the system's text; the bytes that reached the
  // file before it stay counted.
  Result<void, std::string> write_samples(std::span<const std::int16_t> samples);
  // Writes the header's sizes for the data on disk (a half sample left by a short write is cut
  // off) and closes the file; later calls do nothing. The error is the system's text.
  Result<void, std::string> close();

  std::uint32_t data_bytes() const { return data_bytes_; }

 private:
  explicit WavWriter(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint32_t data_bytes_ = 0;  // sample bytes on disk
};

struct ActiveRecorder {
  WavWriter writer;
  std::unique_ptr<FrameDecoder> decoder;
  std::filesystem::path path;             // the ".partial.wav" file
  std::vector<std::int16_t> pending{};    // decoded since the last chunk; room for one chunk
  std::uint32_t pending_frames = 0;       // 0 to 15 between packets
  sync::Clock::time_point last_frame_at;  // START or the latest FRAME
  std::uint64_t session = 0;
  Trigger trigger = Trigger::Dictation;
  // The worker uses the audio as it comes (streaming recognition, WeChat dictation), so each
  // chunk wakes it; otherwise it drops the chunks and the recording is recognised from its file.
  bool audio_is_live = false;
  std::uint32_t chunks_handed_off = 0;
};

}  // namespace kestrival::core::engine
