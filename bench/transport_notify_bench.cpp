// The notification path of the GATT audio session: from the simulated mouse's send of one audio
// notification to its TransportEvent received from the session's events channel (in the engine
// that channel is the consumer's own, each event tagged on its way), per packet (median,
// 99th percentile and maximum over 10,000 packets: `samples`), at 100 packets a second and flat
// out. Beside it, in the same run, two baselines at the same rate: the simulated radio alone (a
// plain central of the port, stamped in its value callback: what the transport adds is the
// difference) and one bare hand-off through sync::mpsc between two threads. The three are
// measured in ten rounds of 1,000 packets, taking turns, so that a busy spell of the shared
// machine falls on all three alike. `p99_ratio` is the session's p99 over the hand-off's,
// `p99_over_radio` over the radio's.
//
// At 100 packets a second the run takes 100 s per path, and its p99 is the 100th-slowest packet:
// every thread wake-up on the road is a chance of a scheduler delay of a millisecond or more
// on a shared machine, so a path's p99 depends on how many wake-ups it has, not only on their
// median.
//
// Goal: at 100 packets a second, the session's p99 at most 1.5 times the simulated radio's own
// delivery (`p99_over_radio`; flat out has none): the radio's wake-ups are on the session's road
// too, and what the transport adds is what it can change. A figure in milliseconds alone cannot
// be judged on a shared machine, whose scheduler pushes the baselines' wake-ups past it too. The
// machine's load average is reported beside it (`load_1min`, at the start).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "goal.hpp"
#include "kestrival/base/sync.hpp"
#include "kestrival/platform/corebluetooth/sim_radio.hpp"
#include "kestrival/sim/mouse.hpp"
#include "kestrival/transport/ble_macos/session.hpp"
#include "kestrival/transport/gatt_identifiers.hpp"
#include "samples.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kestrival;
namespace cb = platform::corebluetooth;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kRounds = 10;
constexpr std::size_t kPackets = 1000;    // per path and round
constexpr std::size_t kPacketBytes = 48;  // one FRAME packet: header and a 40-byte LC3 frame

using Samples = std::vector<double>;  // microseconds, one per packet

struct Percentiles {
  double median_us;
  double p99_us;
  double max_us;
};

Percentiles percentiles(const Samples& samples_us) {
  return {bench::percentile(samples_us, 0.5), bench::percentile(samples_us, 0.99),
          bench::percentile(samples_us, 1.0)};
}

std::vector<std::uint8_t> stamped_packet(std::size_t i) {
  std::vector<std::uint8_t> packet(kPacketBytes, 0);
  const auto index = static_cast<std::uint32_t>(i);
  std::memcpy(packet.data(), &index, sizeof index);
  return packet;
}

struct RadioMouse {
  RadioMouse() : radio(*cb::SimRadio::create(sync::system_clock())), installed(radio) {
    sim::MouseConfig config;
    config.timings.advertising_interval = 20ms;
    mouse = sim::SimMouse::create(*radio, config);
  }
  std::shared_ptr<cb::SimRadio> radio;
  cb::ScopedBluetoothSystem installed;
  std::shared_ptr<sim::SimMouse> mouse;
};

// Sends kPackets stamped values through `send(index)`, every `interval` (none: flat out).
template <class Send>
std::thread paced_sender(std::vector<Steady::time_point>& sent, Steady::duration interval,
                         Send send) {
  return std::thread([&sent, interval, send]() mutable {
    auto next = Steady::now();
    for (std::size_t i = 0; i < kPackets; ++i) {
      if (interval > Steady::duration::zero()) {
        next += interval;
        std::this_thread::sleep_until(next);
      }
      sent[i] = Steady::now();
      send(i);
    }
  });
}

std::uint32_t index_of(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t index = 0;
  std::memcpy(&index, bytes.data(), sizeof index);
  return index;
}

Samples session_path(Steady::duration interval) {
  auto& clock = sync::system_clock();
  RadioMouse setting;
  auto& mouse = setting.mouse;

  auto [events_tx, events_rx] = sync::mpsc::channel<transport::TransportEvent>();
  auto [stop_tx, stop_rx] = sync::watch::channel(false);
  const transport::Timings timings;
  sync::Context root(clock);
  auto session = *sync::Task::spawn(
      "bench-session", root,
      [&, events_tx = std::move(events_tx), stop_rx = stop_rx](const sync::Context& ctx) mutable {
        (void)transport::ble_macos::run_ble_session(ctx, std::nullopt, std::move(events_tx),
                                                    std::move(stop_rx), timings);
      });
  std::optional<sync::bounded::Sender<transport::TouchpadRequest>> touchpad;
  while (!touchpad) {
    auto event = events_rx.recv(root);
    if (!event) std::abort();
    if (auto* connected = std::get_if<transport::event::Connected>(&*event)) {
      touchpad.emplace(std::move(connected->touchpad));
    }
  }
  (void)events_rx.recv(root);  // the ready log line

  std::vector<Steady::time_point> sent(kPackets);
  Samples latency_us(kPackets);
  auto sender =
      paced_sender(sent, interval, [&](std::size_t i) { mouse->send_audio(stamped_packet(i)); });
  for (std::size_t received = 0; received < kPackets;) {
    auto event = events_rx.recv(root);
    if (!event) std::abort();
    const auto now = Steady::now();
    if (auto* audio = std::get_if<transport::event::AudioPacket>(&*event)) {
      const auto i = index_of(audio->bytes);
      latency_us[i] = bench::micros(now - sent[i]);
      ++received;
    }
  }
  sender.join();
  stop_tx.send(true);
  (void)session.join(root);
  return latency_us;
}

// A central that finds the mouse, subscribes to its audio stream and stamps each notification
// in its value callback. No transport code: only the port and the simulated radio.
class PlainCentral final : public cb::CBCentralManagerDelegate, public cb::CBPeripheralDelegate {
  using Service = std::shared_ptr<cb::CBService>;
  using Characteristics = std::vector<std::shared_ptr<cb::CBCharacteristic>>;

 public:
  explicit PlainCentral(const std::vector<Steady::time_point>& sent)
      : sent_(sent), latency_us_(kPackets) {}

  void central_manager_did_update_state(cb::CBCentralManager& central) override {
    if (central.state() == cb::CBManagerState::PoweredOn) {
      central.scan_for_peripherals(std::vector{uuid(transport::AUDIO_SERVICE_UUID)}, {});
    }
  }
  void did_discover_peripheral(cb::CBCentralManager& central,
                               const std::shared_ptr<cb::CBPeripheral>& peripheral,
                               const cb::AdvertisementData&, int) override {
    if (peripheral_) return;
    central.stop_scan();
    peripheral_ = peripheral;
    central.connect_peripheral(peripheral);
  }
  void did_connect_peripheral(cb::CBCentralManager&,
                              const std::shared_ptr<cb::CBPeripheral>& peripheral) override {
    peripheral->set_delegate(self_);
    peripheral->discover_services(std::vector{uuid(transport::AUDIO_SERVICE_UUID)});
  }
  void did_discover_services(cb::CBPeripheral& peripheral,
                             const std::optional<cb::CBError>&) override {
    for (const auto& service : peripheral.services().value_or(std::vector<Service>{})) {
      peripheral.discover_characteristics(std::vector{uuid(transport::AUDIO_STREAM_UUID)}, service);
    }
  }
  void did_discover_characteristics_for_service(cb::CBPeripheral& peripheral,
                                                const Service& service,
                                                const std::optional<cb::CBError>&) override {
    for (const auto& characteristic : service->characteristics().value_or(Characteristics{})) {
      peripheral.set_notify_value(true, characteristic);
    }
  }
  void did_update_notification_state_for_characteristic(
      cb::CBPeripheral&, const std::shared_ptr<cb::CBCharacteristic>&,
      const std::optional<cb::CBError>&) override {
    subscribed_.set_value();
  }
  void did_update_value_for_characteristic(cb::CBPeripheral&,
                                           const std::shared_ptr<cb::CBCharacteristic>& c,
                                           const std::optional<cb::CBError>&) override {
    const auto now = Steady::now();
    const auto i = index_of(c->value().value());
    latency_us_[i] = bench::micros(now - sent_[i]);
    if (++received_ == kPackets) all_received_.set_value();
  }

  void set_self(std::weak_ptr<PlainCentral> self) { self_ = std::move(self); }
  std::future<void> subscribed() { return subscribed_.get_future(); }
  std::future<void> all_received() { return all_received_.get_future(); }
  Samples latencies() const { return latency_us_; }

 private:
  static cb::CBUUID uuid(const crypto::Uuid& id) { return cb::CBUUID::from_bytes(id.bytes); }

  const std::vector<Steady::time_point>& sent_;
  Samples latency_us_;
  std::size_t received_ = 0;  // on the manager's queue only
  std::weak_ptr<PlainCentral> self_;
  std::shared_ptr<cb::CBPeripheral> peripheral_;
  std::promise<void> subscribed_;
  std::promise<void> all_received_;
};

Samples radio_path(Steady::duration interval) {
  RadioMouse setting;
  std::vector<Steady::time_point> sent(kPackets);
  auto central = std::make_shared<PlainCentral>(sent);
  central->set_self(central);
  auto subscribed = central->subscribed();
  auto all_received = central->all_received();
  auto manager = cb::CBCentralManager::create(central, nullptr);
  subscribed.wait();
  auto sender = paced_sender(sent, interval,
                             [&](std::size_t i) { setting.mouse->send_audio(stamped_packet(i)); });
  all_received.wait();
  sender.join();
  manager.reset();
  return central->latencies();
}

Samples bare_handoff(Steady::duration interval) {
  auto [tx, rx] = sync::mpsc::channel<std::vector<std::uint8_t>>();
  std::vector<Steady::time_point> sent(kPackets);
  Samples latency_us(kPackets);
  auto sender = paced_sender(
      sent, interval, [tx = tx](std::size_t i) mutable { (void)tx.send(stamped_packet(i)); });
  { auto gone = std::move(tx); }
  sync::Context root(sync::system_clock());
  for (std::size_t received = 0; received < kPackets; ++received) {
    auto packet = rx.recv(root);
    const auto now = Steady::now();
    const auto i = index_of(*packet);
    latency_us[i] = bench::micros(now - sent[i]);
  }
  sender.join();
  return latency_us;
}

void report(benchmark::State& state, Steady::duration interval) {
  double load_1min = 0;
  for (auto _ : state) {
    (void)::getloadavg(&load_1min, 1);
    Samples session_us, radio_us, handoff_us;
    for (std::size_t round = 0; round < kRounds; ++round) {
      for (auto [samples, path] :
           {std::pair{&session_us, &session_path}, std::pair{&radio_us, &radio_path},
            std::pair{&handoff_us, &bare_handoff}}) {
        const Samples got = path(interval);
        samples->insert(samples->end(), got.begin(), got.end());
      }
    }
    const auto session = percentiles(session_us);
    const auto radio = percentiles(radio_us);
    const auto handoff = percentiles(handoff_us);
    const std::pair<const char*, const Percentiles&> paths[] = {
        {"session", session}, {"radio", radio}, {"handoff", handoff}};
    for (const auto& [name, p] : paths) {
      state.counters[std::string(name) + "_median_us"] = p.median_us;
      state.counters[std::string(name) + "_p99_us"] = p.p99_us;
      state.counters[std::string(name) + "_max_us"] = p.max_us;
    }
    const double over_radio = session.p99_us / radio.p99_us;
    state.counters["p99_ratio"] = session.p99_us / handoff.p99_us;
    state.counters["p99_over_radio"] = over_radio;
    state.counters["samples"] = static_cast<double>(session_us.size());
    state.counters["load_1min"] = load_1min;
    if (interval > Steady::duration::zero()) {
      bench::report_goal(
          state, over_radio <= 1.5,
          fmt::format("p99 over the radio's {:.2f} (goal <= 1.5): session {:.0f} "
                      "us, radio {:.0f} us, hand-off {:.0f} us, at load {:.1f}",
                      over_radio, session.p99_us, radio.p99_us, handoff.p99_us, load_1min));
    }
  }
}

void BM_NotificationPath_100PerSecond(benchmark::State& state) {
  report(state, 10ms);
}
void BM_NotificationPath_FlatOut(benchmark::State& state) {
  report(state, Steady::duration::zero());
}

BENCHMARK(BM_NotificationPath_100PerSecond)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotificationPath_FlatOut)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
