// The handle of one hosted device. Settings take effect at once; actions run on the radio
// thread, in call order.
#include "sim_radio/core.hpp"

namespace kestrival::platform::corebluetooth {

using detail::RadioCore;

namespace {

// Runs `change` on the device's record under the radio's lock; nothing when either is gone.
template <class F>
void with_record(const std::weak_ptr<RadioCore>& weak, std::uint64_t key, F&& change) {
  // Declared before the lock guard, so the mutex is released before this pointer, perhaps the last
  // one to the core, goes away.
  auto core = weak.lock();
  if (!core) return;
  std::lock_guard lock(core->mutex);
  auto it = core->devices.find(key);
  if (it != core->devices.end()) change(*core, it->second);
}

}  // namespace

// Objects that managers already hold for this device are renamed too, under the same lock, so
// record and objects change together.
void SimDevice::set_name(std::optional<std::string> name) {
  with_record(radio_, key_, [&](RadioCore& core, detail::DeviceRecord& record) {
    record.config.name = name;
    for (auto& [id, central] : core.centrals) {
      auto it = central.peripherals.find(key_);
      if (it != central.peripherals.end()) it->second->set_name(name);
    }
  });
}

// Requests look at the list when they run, so one still on its way meets the new services. Objects
// keep what they discovered until the next discovery.
void SimDevice::set_services(std::vector<SimServiceSpec> services) {
  with_record(radio_, key_, [&](RadioCore&, detail::DeviceRecord& record) {
    record.config.services = std::move(services);
  });
}

// The flag also stands for pairing: a read of an encrypted characteristic is refused while it is
// false.
void SimDevice::set_known_to_system(bool known) {
  with_record(radio_, key_, [&](RadioCore&, detail::DeviceRecord& record) {
    record.config.known_to_system = known;
  });
}

// The flag changes at once, but waiting connects complete in a radio job. Taking the link down
// only clears the flag; no existing link is dropped here.
void SimDevice::set_system_link(bool up) {
  with_record(radio_, key_,
              [&](RadioCore&, detail::DeviceRecord& record) { record.config.system_link = up; });
  if (!up) return;
  // Connections waiting for the device complete over the link that is now up.
  if (auto core = radio_.lock()) {
    core->on_radio(key_, [key = key_](RadioCore& c) {
      // The ids are copied out first, so try_complete_connect runs without the lock and without a
      // live iterator into the managers' map.
      std::vector<std::uint64_t> waiting;
      {
        std::lock_guard lock(c.mutex);
        for (auto& [id, central] : c.centrals) {
          if (central.pending_connects.contains(key)) waiting.push_back(id);
        }
      }
      for (auto id : waiting)
        c.try_complete_connect(id, key);
    });
  }
}

void SimDevice::set_latency(SimLinkLatency latency) {
  with_record(radio_, key_,
              [&](RadioCore&, detail::DeviceRecord& record) { record.latency = latency; });
}

void SimDevice::set_connect_error(std::optional<CBError> error) {
  with_record(radio_, key_, [&](RadioCore&, detail::DeviceRecord& record) {
    record.connect_error = std::move(error);
  });
}

// Replaces a running advertisement: the old job is cancelled, and the first report of the new data
// is due at once instead of after one interval.
void SimDevice::start_advertising(AdvertisementData data, sync::Clock::duration interval) {
  auto core = radio_.lock();
  if (!core) return;
  core->on_radio(key_, [key = key_, data = std::move(data), interval](RadioCore& c) {
    {
      std::lock_guard lock(c.mutex);
      auto it = c.devices.find(key);
      if (it == c.devices.end()) return;
      // Job 0 means that nothing is scheduled.
      if (it->second.advertising_job != 0) c.scheduler->cancel(it->second.advertising_job);
      it->second.advertisement = data;
      it->second.interval = interval;
    }
    // Called after the block above has released the mutex.
    c.advertise(key, c.clock.now());
  });
}

void SimDevice::stop_advertising() {
  auto core = radio_.lock();
  if (!core) return;
  core->on_radio(key_, [key = key_](RadioCore& c) {
    std::lock_guard lock(c.mutex);
    auto it = c.devices.find(key);
    if (it == c.devices.end()) return;
    if (it->second.advertising_job != 0) c.scheduler->cancel(it->second.advertising_job);
    // Back to 0, so that a later start does not try to cancel a job that is gone.
    it->second.advertising_job = 0;
    it->second.advertisement.reset();
  });
}

// Without a link given, the value goes to each link of the device that has subscribed to the
// characteristic at the time the job runs.
void SimDevice::notify(const CBUUID& characteristic, Bytes value) {
  auto core = radio_.lock();
  if (!core) return;
  core->on_radio(key_, [key = key_, characteristic, value = std::move(value)](RadioCore& c) {
    c.notify(key, std::nullopt, characteristic, value);
  });
}

// The subscription still counts: a link that has not subscribed, or that belongs to another
// device, gets nothing.
void SimDevice::notify(LinkId link, const CBUUID& characteristic, Bytes value) {
  auto core = radio_.lock();
  if (!core) return;
  core->on_radio(key_, [key = key_, link, characteristic, value = std::move(value)](RadioCore& c) {
    c.notify(key, link, characteristic, value);
  });
}

void SimDevice::disconnect(LinkId link, std::optional<CBError> error) {
  auto core = radio_.lock();
  if (!core) return;
  core->on_radio(
      key_, [link, error = std::move(error)](RadioCore& c) { c.drop_link(link, error, false); });
}

void SimDevice::disconnect_all(std::optional<CBError> error) {
  auto core = radio_.lock();
  if (!core) return;
  core->on_radio(key_, [key = key_, error = std::move(error)](RadioCore& c) {
    // Gathered when the job runs, so links made by jobs queued earlier are included. The copy is
    // needed because drop_link removes entries from the map being walked.
    std::vector<LinkId> ids;
    {
      std::lock_guard lock(c.mutex);
      for (const auto& [id, link] : c.links) {
        if (link.device == key) ids.push_back(id);
      }
    }
    for (auto id : ids)
      c.drop_link(id, error, false);
  });
}

// The delay counts on the radio's clock, and the device's tag lets remove_device withdraw the job.
// Returns 0 when the radio is gone, otherwise the id that cancel takes.
std::uint64_t SimDevice::schedule(sync::Clock::duration delay, sync::UniqueFunction<void()> job) {
  auto core = radio_.lock();
  if (!core) return 0;
  return core->scheduler->post_at(core->clock.now() + delay, key_, std::move(job));
}

bool SimDevice::cancel(std::uint64_t job) {
  auto core = radio_.lock();
  return core && core->scheduler->cancel(job);
}

std::vector<LinkId> SimDevice::links() const {
  std::vector<LinkId> ids;
  auto core = radio_.lock();
  if (!core) return ids;
  std::lock_guard lock(core->mutex);
  for (const auto& [id, link] : core->links) {
    if (link.device == key_) ids.push_back(id);
  }
  return ids;
}

// False for an unknown link and for a link of another device, even if that one is subscribed.
bool SimDevice::subscribed(LinkId link, const CBUUID& characteristic) const {
  auto core = radio_.lock();
  if (!core) return false;
  std::lock_guard lock(core->mutex);
  auto it = core->links.find(link);
  return it != core->links.end() && it->second.device == key_ &&
         it->second.subscribed.contains(characteristic);
}

// Follows the radio jobs, not the calls: it turns true once the job posted by start_advertising
// has run.
bool SimDevice::advertising() const {
  bool on = false;
  with_record(radio_, key_, [&](RadioCore&, detail::DeviceRecord& record) {
    on = record.advertisement.has_value();
  });
  return on;
}

void SimDevice::remove() {
  if (auto core = radio_.lock()) core->remove_device(key_);
  // From here on the handle finds no radio: actions do nothing, links is empty and schedule
  // returns 0.
  radio_.reset();
}

}  // namespace kestrival::platform::corebluetooth
