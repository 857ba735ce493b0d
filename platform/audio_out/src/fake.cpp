/*
 * Keeps at most one live stream per device, known by its build number, with its callbacks, its
 * playing flag and the scripted errors under one mutex. A stream object holds only its device and
 * number, and passes play() and its own destruction back to the device, which compares the number
 * with live_id_. Building again makes the newer stream the live one; calls from the older one then
 * change nothing. The host is a locked list that hands out shares of its devices.
 */
#include "kestrival/platform/audio_out/fake.hpp"

#include <utility>

namespace kestrival::platform::audio_out {

// device_ is released only after the destructor's body, so the device still exists while
// stream_gone() runs, even when this stream held the last share of it.
class FakeDevice::FakeStream final : public Stream {
 public:
  FakeStream(std::shared_ptr<FakeDevice> device, std::size_t id)
      : device_(std::move(device)), id_(id) {}
  ~FakeStream() override { device_->stream_gone(id_); }

  Result<void, std::string> play() override {
    // Starts out as success; stream_play() overwrites it only when a play error is scripted.
    Result<void, std::string> result;
    device_->stream_play(id_, result);
    return result;
  }

 private:
  std::shared_ptr<FakeDevice> device_;
  std::size_t id_;
};

FakeDevice::FakeDevice(std::string name, OutputConfig config)
    : name_(std::move(name)), config_(std::move(config)) {}

FakeDevice::~FakeDevice() = default;

bool FakeDevice::supports_output() const {
  std::lock_guard lock(mutex_);
  return supports_output_;
}

Result<std::string, std::string> FakeDevice::name() const {
  std::lock_guard lock(mutex_);
  if (name_error_) return fail(*name_error_);
  return name_;
}

Result<OutputConfig, std::string> FakeDevice::default_output_config() const {
  // The hook is copied out and run without the lock, so the device can still be called while it
  // blocks, and an error scripted meanwhile is the one returned.
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = config_hook_;
  }
  if (hook) hook();
  std::lock_guard lock(mutex_);
  if (config_error_) return fail(*config_error_);
  return config_;
}

Result<std::unique_ptr<Stream>, std::string> FakeDevice::build_output_stream(
    const StreamConfig& config, AnyDataCallback data, ErrorCallback error) {
  // These take the callbacks of a stream that is still live, so that they are destroyed after the
  // lock is released.
  AnyDataCallback replaced_data;
  ErrorCallback replaced_error;
  std::unique_lock lock(mutex_);
  if (build_error_) return fail(*build_error_);
  // The first stream gets id 1, the second 2. If the first is destroyed after that, stream_gone(1)
  // finds live_id_ at 2 and leaves the second stream's callbacks in place.
  const std::size_t id = ++streams_built_;
  last_config_ = config;
  live_id_ = id;
  playing_ = false;
  replaced_data = std::exchange(data_, std::move(data));
  replaced_error = std::exchange(error_, std::move(error));
  lock.unlock();
  changed_.notify_all();
  return std::make_unique<FakeStream>(shared_from_this(), id);
}

void FakeDevice::stream_play(std::size_t id, Result<void, std::string>& result) {
  std::lock_guard lock(mutex_);
  if (play_error_) {
    result = fail(*play_error_);
    return;
  }
  if (live_id_ == id) playing_ = true;
}

void FakeDevice::stream_gone(std::size_t id) {
  // The callbacks hold shares of their owner's state: destroy them outside the lock.
  AnyDataCallback data;
  ErrorCallback error;
  {
    std::lock_guard lock(mutex_);
    if (live_id_ != id) return;
    live_id_.reset();
    playing_ = false;
    data = std::move(data_);
    error = std::move(error_);
  }
  changed_.notify_all();
}

void FakeDevice::report_error(const std::string& message) {
  std::lock_guard lock(mutex_);
  // The callback runs with mutex_ held, so it must not call the device or destroy its stream:
  // either would lock mutex_ again.
  if (live_id_ && error_) error_(message);
}

void FakeDevice::unplug(const std::string& message) {
  std::lock_guard lock(mutex_);
  // live_id_ stays set: an unplugged stream counts as alive until it is destroyed.
  playing_ = false;
  if (live_id_ && error_) error_(message);
}

void FakeDevice::set_supports_output(bool supports) {
  std::lock_guard lock(mutex_);
  supports_output_ = supports;
}

void FakeDevice::set_name_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  name_error_ = std::move(error);
}

void FakeDevice::set_config_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  config_error_ = std::move(error);
}

void FakeDevice::set_build_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  build_error_ = std::move(error);
}

void FakeDevice::set_play_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  play_error_ = std::move(error);
}

void FakeDevice::set_config_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  config_hook_ = std::move(hook);
}

std::size_t FakeDevice::streams_built() const {
  std::lock_guard lock(mutex_);
  return streams_built_;
}

bool FakeDevice::stream_alive() const {
  std::lock_guard lock(mutex_);
  return live_id_.has_value();
}

bool FakeDevice::playing() const {
  std::lock_guard lock(mutex_);
  return playing_;
}

std::optional<StreamConfig> FakeDevice::last_stream_config() const {
  std::lock_guard lock(mutex_);
  return last_config_;
}

bool FakeDevice::wait_stream_gone(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before any waiting, so a limit of zero just reports the present state.
  return changed_.wait_for(lock, limit, [&] { return !live_id_.has_value(); });
}

Result<std::vector<std::shared_ptr<Device>>, std::string> FakeHost::devices() {
  std::lock_guard lock(mutex_);
  if (listing_error_) return fail(*listing_error_);
  return devices_;
}

void FakeHost::add(std::shared_ptr<Device> device) {
  std::lock_guard lock(mutex_);
  devices_.push_back(std::move(device));
}

void FakeHost::clear() {
  std::lock_guard lock(mutex_);
  devices_.clear();
}

void FakeHost::set_listing_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  listing_error_ = std::move(error);
}

}  // namespace kestrival::platform::audio_out
