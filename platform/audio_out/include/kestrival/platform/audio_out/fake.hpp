// An audio system that plays nowhere: devices a test scripts (names, configurations, failures of
// each step) and whose render callback the test pumps with buffers of its own.
//
//   auto device = std::make_shared<FakeDevice>("BlackHole 2ch", OutputConfig{2, 48000, F32,
//   "f32"}); host.add(device);
//   ... code under test builds and plays a stream on it ...
//   std::vector<float> buffer(2 * 512);
//   device->render(std::span(buffer), {0ns, 10ms});   // runs the data callback once
//   device->unplug("device gone");                    // pauses, then the error callback
//
// Threads: every member may be called from any thread. render() and the failure reports run the
// stream's callbacks on the calling thread, under the device's lock, so a stream being destroyed
// waits for a callback in progress and no callback runs after its destructor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrival/platform/audio_out.hpp"

namespace kestrival::platform::audio_out {

class FakeDevice final : public Device, public std::enable_shared_from_this<FakeDevice> {
 public:
  // Made with std::make_shared only (its streams keep it alive). A device that supports output,
  // with a readable name and this default configuration; every step succeeds until scripted
  // otherwise.
  FakeDevice(std::string name, OutputConfig config);
  ~FakeDevice() override;

  bool supports_output() const override;
  Result<std::string, std::string> name() const override;
  Result<OutputConfig, std::string> default_output_config() const override;
  Result<std::unique_ptr<Stream>, std::string> build_output_stream(const StreamConfig& config,
                                                                   AnyDataCallback data,
                                                                   ErrorCallback error) override;

  // Scripting: each error, when set, is what that step fails with from then on.
  void set_supports_output(bool supports);
  void set_name_error(std::optional<std::string> error);
  void set_config_error(std::optional<std::string> error);
  void set_build_error(std::optional<std::string> error);
  void set_play_error(std::optional<std::string> error);
  // Runs inside default_output_config() before it answers, on the caller's thread (a test can
  // block there to hold the caller up).
  void set_config_hook(std::function<void()> hook);

  // Runs the playing stream's data callback once on `buffer`. False (buffer untouched) when no
  // stream plays: none built, not started, paused by unplug(), destroyed, or built for another
  // sample type than T.
  template <class T>
  bool render(std::span<T> buffer, const OutputTimestamp& timestamp);
  // Calls the live stream's error callback with `message`, as a failed time stamp read does.
  void report_error(const std::string& message);
  // The device goes away: the live stream is paused, then its error callback gets `message`.
  void unplug(const std::string& message);

  // Streams built so far.
  [[nodiscard]] std::size_t streams_built() const;
  // Whether a built stream has not been destroyed yet.
  [[nodiscard]] bool stream_alive() const;
  [[nodiscard]] bool playing() const;
  // The configuration of the latest stream built.
  [[nodiscard]] std::optional<StreamConfig> last_stream_config() const;
  // Waits (in real time, at most `limit`) until no stream is alive; false when the limit passed.
  [[nodiscard]] bool wait_stream_gone(
      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  class FakeStream;
  friend class FakeStream;

  void stream_play(std::size_t id, Result<void, std::string>& result);
  void stream_gone(std::size_t id);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string name_;
  OutputConfig config_;
  bool supports_output_ = true;
  std::optional<std::string> name_error_;
  std::optional<std::string> config_error_;
  std::optional<std::string> build_error_;
  std::optional<std::string> play_error_;
  std::function<void()> config_hook_;

  std::size_t streams_built_ = 0;
  std::optional<StreamConfig> last_config_;
  // The live stream, if any: its id (the build count when it was built) and callbacks.
  std::optional<std::size_t> live_id_;
  AnyDataCallback data_;
  ErrorCallback error_;
  bool playing_ = false;
};

class FakeHost final : public Host {
 public:
  Result<std::vector<std::shared_ptr<Device>>, std::string> devices() override;

  void add(std::shared_ptr<Device> device);
  void clear();
  // When set, listing the devices fails with this text.
  void set_listing_error(std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Device>> devices_;
  std::optional<std::string> listing_error_;
};

template <class T>
bool FakeDevice::render(std::span<T> buffer, const OutputTimestamp& timestamp) {
  std::lock_guard lock(mutex_);
  if (!live_id_ || !playing_) return false;
  auto* callback = std::get_if<DataCallback<T>>(&data_);
  if (callback == nullptr) return false;
  (*callback)(buffer, timestamp);
  return true;
}

}  // namespace kestrival::platform::audio_out
