// Audio output: the host's output devices, their default configuration, and output streams that
// pull interleaved samples from a data callback on the audio system's own thread.
//
// Errors are the audio system's own texts. Instants in an OutputTimestamp are on the audio
// system's clock, not on any sync::Clock: only their difference means something.
//
// Threads: members of Host, Device and Stream may be called from any thread. The data callback
// runs on the audio system's render thread, one call at a time; the error callback runs there too
// or on a thread of the audio system that watches the devices. Once a Stream's destructor has
// returned, neither callback runs again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/unique_function.hpp"

namespace kestrival::platform::audio_out {

enum class SampleFormat {
  I16,    // signed 16-bit
  I32,    // signed 32-bit
  F32,    // 32-bit float, full scale -1.0 to 1.0
  Other,  // anything else; OutputConfig::format_name says what
};

// A device's default output configuration.
struct OutputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;  // Hz
  SampleFormat format = SampleFormat::F32;
  std::string format_name;  // the audio system's name of the format, e.g. "i16", "u8"

  friend bool operator==(const OutputConfig&, const OutputConfig&) = default;
};

// What a stream is built with; the buffer size is the audio system's default.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;  // Hz

  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

struct OutputTimestamp {
  std::chrono::nanoseconds callback{0};  // when the data callback was called
  std::chrono::nanoseconds playback{0};  // when the buffer's first frame will be heard
};

// Fills `interleaved` (frames of `channels` samples, channel by channel) completely.
template <class T>
using DataCallback =
    sync::UniqueFunction<void(std::span<T> interleaved, const OutputTimestamp& timestamp)>;
using AnyDataCallback =
    std::variant<DataCallback<std::int16_t>, DataCallback<std::int32_t>, DataCallback<float>>;
// Told about a stream failure: a render call whose time stamp could not be read, or the device
// going away (the stream is paused first).
using ErrorCallback = sync::UniqueFunction<void(const std::string& message)>;

// A built output stream: silent until play(); destroying it stops it.
class Stream {
 public:
  virtual ~Stream() = default;
  [[nodiscard]] virtual Result<void, std::string> play() = 0;
};

class Device {
 public:
  virtual ~Device() = default;

  [[nodiscard]] virtual bool supports_output() const = 0;
  [[nodiscard]] virtual Result<std::string, std::string> name() const = 0;
  [[nodiscard]] virtual Result<OutputConfig, std::string> default_output_config() const = 0;
  // The stream's sample type is the one of `data`'s alternative.
  [[nodiscard]] virtual Result<std::unique_ptr<Stream>, std::string> build_output_stream(
      const StreamConfig& config, AnyDataCallback data, ErrorCallback error) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // Every device of the host, in the host's order.
  [[nodiscard]] virtual Result<std::vector<std::shared_ptr<Device>>, std::string> devices() = 0;
};

}  // namespace kestrival::platform::audio_out
