// The notification path of the GATT audio session: from the simulated mouse's send of one audio
// notification to its TransportEvent on the consumer side, per packet (median and 99th
// percentile), at 100 packets a second and flat out. Beside it, in the same run, one bare
// hand-off through sync::mpsc between two threads at the same rate; `p99_ratio` is the
// session's p99 over the hand-off's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "kestrival/base/sync.hpp"
#include "kestrival/platform/corebluetooth/sim_radio.hpp"
#include "kestrival/sim/mouse.hpp"
#include "kestrival/transport/ble_macos/session.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kestrival;
namespace cb = platform::corebluetooth;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kPackets = 1000;
constexpr std::size_t kPacketBytes = 48;  // one FRAME packet: header and a 40-byte LC3 frame

struct Percentiles {
  double median_us;
  double p99_us;
};

Percentiles percentiles(std::vector<double> samples_us) {
  std::sort(samples_us.begin(), samples_us.end());
  return {samples_us[samples_us.size() / 2], samples_us[samples_us.size() * 99 / 100]};
}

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

Percentiles session_path(Steady::duration interval) {
  auto& clock = sync::system_clock();
  auto radio = *cb::SimRadio::create(clock);
  cb::ScopedBluetoothSystem installed(radio);
  sim::MouseConfig config;
  config.timings.advertising_interval = 20ms;
  auto mouse = sim::SimMouse::create(*radio, config);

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
  std::vector<double> latency_us(kPackets);
  auto sender = paced_sender(sent, interval, [&](std::size_t i) {
    std::vector<std::uint8_t> packet(kPacketBytes, 0);
    const auto index = static_cast<std::uint32_t>(i);
    std::memcpy(packet.data(), &index, sizeof index);
    mouse->send_audio(std::move(packet));
  });
  for (std::size_t received = 0; received < kPackets;) {
    auto event = events_rx.recv(root);
    if (!event) std::abort();
    const auto now = Steady::now();
    if (auto* audio = std::get_if<transport::event::AudioPacket>(&*event)) {
      const auto i = index_of(audio->bytes);
      latency_us[i] = std::chrono::duration<double, std::micro>(now - sent[i]).count();
      ++received;
    }
  }
  sender.join();
  stop_tx.send(true);
  (void)session.join(root);
  return percentiles(std::move(latency_us));
}

Percentiles bare_handoff(Steady::duration interval) {
  auto [tx, rx] = sync::mpsc::channel<std::vector<std::uint8_t>>();
  std::vector<Steady::time_point> sent(kPackets);
  std::vector<double> latency_us(kPackets);
  auto sender = paced_sender(sent, interval, [tx = tx](std::size_t i) mutable {
    std::vector<std::uint8_t> packet(kPacketBytes, 0);
    const auto index = static_cast<std::uint32_t>(i);
    std::memcpy(packet.data(), &index, sizeof index);
    (void)tx.send(std::move(packet));
  });
  { auto gone = std::move(tx); }
  sync::Context root(sync::system_clock());
  for (std::size_t received = 0; received < kPackets; ++received) {
    auto packet = rx.recv(root);
    const auto now = Steady::now();
    const auto i = index_of(*packet);
    latency_us[i] = std::chrono::duration<double, std::micro>(now - sent[i]).count();
  }
  sender.join();
  return percentiles(std::move(latency_us));
}

void report(benchmark::State& state, Steady::duration interval) {
  for (auto _ : state) {
    const auto session = session_path(interval);
    const auto handoff = bare_handoff(interval);
    state.counters["session_median_us"] = session.median_us;
    state.counters["session_p99_us"] = session.p99_us;
    state.counters["handoff_median_us"] = handoff.median_us;
    state.counters["handoff_p99_us"] = handoff.p99_us;
    state.counters["p99_ratio"] = session.p99_us / handoff.p99_us;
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

BENCHMARK_MAIN();
