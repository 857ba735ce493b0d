#include "kestrival/sim/mouse.hpp"

#include "audio_service.hpp"
#include "battery_service.hpp"
#include "smp_service.hpp"
#include "touchpad_service.hpp"
#include "uuids.hpp"

namespace kestrival::sim {
namespace {

const cb::CBError kResetDisconnect{cb::kPeerDisconnected,
                                   "The specified device has disconnected from us."};

// The standard HID service: no characteristic the client uses; it only makes the mouse show up
// in the host's list of connected HID peripherals.
class HidService final : public MouseService {
 public:
  cb::SimServiceSpec spec() const override { return {cbuuid(transport::HID_SERVICE_UUID)}; }
};

}  // namespace

MouseTimings MouseTimings::paced(double factor) const {
  MouseTimings t = *this;
  for (sync::Clock::duration* d : {&t.boot_time, &t.swap_time, &t.reset_delay, &t.confirm_delay,
                                   &t.fail_delay, &t.late_answer}) {
    *d = std::chrono::duration_cast<sync::Clock::duration>(*d * factor);
  }
  return t;
}

cb::PeripheralIdentifier default_mouse_identifier() {
  return *cb::PeripheralIdentifier::with_string("5A1E0B5E-7A6F-4C0D-9E55-766F6C736500");
}

struct SimMouse::Services {
  AudioService* audio = nullptr;
  BatteryService* battery = nullptr;
  TouchpadService* touchpad = nullptr;
  SmpService* smp = nullptr;  // none on a mouse without the SMP service
  std::vector<std::unique_ptr<MouseService>> all;

  std::vector<cb::SimServiceSpec> specs() const {
    std::vector<cb::SimServiceSpec> out;
    for (const auto& service : all)
      out.push_back(service->spec());
    return out;
  }
};

// Routes the radio's requests to the service that holds the characteristic, under the mouse's
// lock. Called on the radio thread only.
class SimMouse::Server final : public cb::SimGattServer {
 public:
  explicit Server(SimMouse& mouse) : mouse_(mouse) {}

  void on_connected(cb::LinkId link) override {
    std::lock_guard lock(mouse_.mutex_);
    for (auto& service : mouse_.services_->all)
      service->connected(link);
  }
  void on_disconnected(cb::LinkId link) override {
    std::lock_guard lock(mouse_.mutex_);
    for (auto& service : mouse_.services_->all)
      service->disconnected(link);
  }
  cb::SimResponse on_read(cb::LinkId link, const cb::CBUUID& c) override {
    std::lock_guard lock(mouse_.mutex_);
    auto* owner = mouse_.owner_locked(c);
    return owner ? owner->read(link, c) : cb::SimResponse::silent();
  }
  cb::SimResponse on_write(cb::LinkId link, const cb::CBUUID& c, const Bytes& data,
                           bool with_response) override {
    std::lock_guard lock(mouse_.mutex_);
    auto* owner = mouse_.owner_locked(c);
    return owner ? owner->write(link, c, data, with_response) : cb::SimResponse::silent();
  }
  cb::SimResponse on_subscribe(cb::LinkId link, const cb::CBUUID& c, bool enabled) override {
    std::lock_guard lock(mouse_.mutex_);
    auto* owner = mouse_.owner_locked(c);
    return owner ? owner->subscribe(link, c, enabled) : cb::SimResponse::silent();
  }
  cb::SimResponse on_discover_services(cb::LinkId) override {
    std::lock_guard lock(mouse_.mutex_);
    const auto& faults = mouse_.discovery_faults_;
    if (faults.services_silent) return cb::SimResponse::silent();
    if (faults.services_error) return cb::SimResponse::fail(*faults.services_error);
    return cb::SimResponse::ok();
  }
  cb::SimResponse on_discover_characteristics(cb::LinkId, const cb::CBUUID& service) override {
    std::lock_guard lock(mouse_.mutex_);
    const auto& faults = mouse_.discovery_faults_;
    if (faults.characteristics_failing == service) {
      return cb::SimResponse::fail(faults.characteristics_error);
    }
    return cb::SimResponse::ok();
  }

 private:
  SimMouse& mouse_;
};

SimMouse::SimMouse(MouseConfig config)
    : config_(std::move(config)), services_(std::make_unique<Services>()) {}

std::shared_ptr<SimMouse> SimMouse::create(cb::SimRadio& radio, MouseConfig config) {
  std::shared_ptr<SimMouse> mouse(new SimMouse(std::move(config)));
  const auto& c = mouse->config_;
  mouse->clock_ = &radio.clock();
  auto& services = *mouse->services_;
  MouseContext& context = *mouse;
  auto audio = std::make_unique<AudioService>(context, c.features, c.timings.frame_interval);
  auto battery = std::make_unique<BatteryService>(context, c.features, c.battery_level);
  auto touchpad = std::make_unique<TouchpadService>(c.features, c.touchpad_gain);
  services.audio = audio.get();
  services.battery = battery.get();
  services.touchpad = touchpad.get();
  services.all.push_back(std::move(audio));
  services.all.push_back(std::move(battery));
  services.all.push_back(std::move(touchpad));
  services.all.push_back(std::make_unique<HidService>());
  if (c.features.smp) {
    auto smp = std::make_unique<SmpService>(context, c.smp, c.timings);
    services.smp = smp.get();
    services.all.push_back(std::move(smp));
  }
  mouse->server_ = std::make_shared<Server>(*mouse);
  mouse->device_ =
      radio.add_device(cb::SimDeviceConfig{c.identity.identifier, c.identity.name, services.specs(),
                                           c.identity.known_to_system, false},
                       mouse->server_);
  mouse->power_on();
  return mouse;
}

SimMouse::~SimMouse() {
  // Waits for a job of the mouse that is running; none runs after it.
  device_->remove();
}

MouseService* SimMouse::owner_locked(const cb::CBUUID& characteristic) {
  for (auto& service : services_->all) {
    for (const auto& c : service->spec().characteristics) {
      if (c.uuid == characteristic) return service.get();
    }
  }
  return nullptr;
}

cb::AdvertisementData SimMouse::advertisement() const {
  cb::AdvertisementData data{config_.identity.local_name, std::nullopt};
  if (config_.identity.advertise_audio_service)
    data.service_uuids = std::vector<cb::CBUUID>{cbuuid(transport::AUDIO_SERVICE_UUID)};
  return data;
}

// --- power ---

void SimMouse::power_on() {
  std::lock_guard lock(mutex_);
  power_on_locked();
}

void SimMouse::power_on_locked() {
  if (boot_job_ != 0) device_->cancel(boot_job_);
  boot_job_ = 0;
  powered_ = true;
  device_->start_advertising(advertisement(), config_.timings.advertising_interval);
  if (config_.identity.system_link) set_system_link_locked(true);
}

void SimMouse::power_off() {
  std::lock_guard lock(mutex_);
  power_off_locked();
}

void SimMouse::power_off_locked() {
  if (boot_job_ != 0) device_->cancel(boot_job_);
  boot_job_ = 0;
  powered_ = false;
  for (auto& service : services_->all)
    service->powered_down();
  device_->disconnect_all(kResetDisconnect);
  device_->stop_advertising();
  set_system_link_locked(false);
}

void SimMouse::reboot() {
  std::lock_guard lock(mutex_);
  reboot_locked();
}

void SimMouse::reboot_locked() {
  // Asked before the links drop: the boot loader's work depends on the state before the reset.
  auto boot_time = std::optional(config_.timings.boot_time);
  for (const auto& service : services_->all) {
    const auto extra = service->extra_boot_time();
    boot_time = boot_time && extra ? std::optional(*boot_time + *extra) : std::nullopt;
  }
  power_off_locked();
  if (!boot_time) return;  // never comes back
  boot_job_ = schedule(*boot_time, [this] {
    boot_job_ = 0;
    for (auto& service : services_->all)
      service->booted();
    power_on_locked();
  });
}

bool SimMouse::powered() const {
  std::lock_guard lock(mutex_);
  return powered_;
}

// --- MouseContext ---

void SimMouse::notify(const cb::CBUUID& characteristic, Bytes value) {
  device_->notify(characteristic, std::move(value));
}

void SimMouse::notify(cb::LinkId link, const cb::CBUUID& characteristic, Bytes value) {
  device_->notify(link, characteristic, std::move(value));
}

std::uint64_t SimMouse::schedule(sync::Clock::duration delay, sync::UniqueFunction<void()> job) {
  return device_->schedule(delay, [this, job = std::move(job)]() mutable {
    std::lock_guard lock(mutex_);
    job();
  });
}

bool SimMouse::cancel(std::uint64_t job) {
  return device_->cancel(job);
}

// --- script ---

void SimMouse::hold(VoiceKey key, std::size_t frames, AudioFaults faults) {
  std::lock_guard lock(mutex_);
  services_->audio->hold(key, frames, faults);
}

void SimMouse::press_voice_key(VoiceKey key) {
  std::lock_guard lock(mutex_);
  services_->audio->press(key);
}

bool SimMouse::release_voice_key() {
  std::lock_guard lock(mutex_);
  return services_->audio->release();
}

void SimMouse::send_audio(Bytes packet) {
  std::lock_guard lock(mutex_);
  services_->audio->send(std::move(packet));
}

void SimMouse::set_audio(std::span<const std::int16_t> pcm) {
  std::lock_guard lock(mutex_);
  services_->audio->set_source(pcm);
}

Result<void, std::string> SimMouse::set_audio_wav(const std::filesystem::path& path) {
  auto pcm = read_wav(path);
  if (!pcm) return fail(pcm.error());
  set_audio(*pcm);
  return {};
}

std::vector<Lc3Frame> SimMouse::audio_frames(std::size_t count) const {
  std::lock_guard lock(mutex_);
  return services_->audio->frames(count);
}

void SimMouse::set_battery_level(std::uint8_t level) {
  std::lock_guard lock(mutex_);
  services_->battery->set_level(level);
}

void SimMouse::set_battery_faults(BatteryFaults faults) {
  std::lock_guard lock(mutex_);
  services_->battery->set_faults(std::move(faults));
}

void SimMouse::set_touchpad_faults(TouchpadFaults faults) {
  std::lock_guard lock(mutex_);
  services_->touchpad->set_faults(std::move(faults));
}

void SimMouse::set_discovery_faults(DiscoveryFaults faults) {
  std::lock_guard lock(mutex_);
  discovery_faults_ = std::move(faults);
}

std::uint8_t SimMouse::touchpad_gain() const {
  std::lock_guard lock(mutex_);
  return services_->touchpad->gain();
}

}  // namespace kestrival::sim

namespace kestrival::sim {

void SimMouse::set_smp_faults(SmpFaults faults) {
  std::lock_guard lock(mutex_);
  if (services_->smp) services_->smp->set_faults(std::move(faults));
}

std::vector<SlotRecord> SimMouse::image_slots() const {
  std::lock_guard lock(mutex_);
  return services_->smp ? services_->smp->slots().records() : std::vector<SlotRecord>{};
}

std::vector<SimMouse::SmpRequest> SimMouse::smp_requests() const {
  std::lock_guard lock(mutex_);
  return services_->smp ? services_->smp->requests() : std::vector<SmpRequest>{};
}

}  // namespace kestrival::sim
