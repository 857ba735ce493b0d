// Firmware upload throughput over the simulated link: a 256 KiB MCUboot image, MTU 247, each
// notification taking 7.5 ms or 30 ms (connection intervals). Beside it, in the same run, the
// bound that one request at a time allows on that link: 128 image bytes per measured round trip
// of a bare SMP exchange. `ratio` is the upload's throughput over the bound.
// Goal: none set; the figures are read beside their baselines.
#include <benchmark/benchmark.h>

#include <chrono>

#include "kestrival/base/sync.hpp"
#include "kestrival/platform/corebluetooth/sim_radio.hpp"
#include "kestrival/protocol/smp.hpp"
#include "kestrival/sim/mouse.hpp"
#include "kestrival/testkit/mcuboot_image.hpp"
#include "kestrival/transport/ble_macos/firmware_upload.hpp"
#include "kestrival/transport/ble_macos/smp_exchange.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kestrival;
namespace cb = platform::corebluetooth;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kImageBytes = 256 * 1024;
constexpr std::size_t kChunkBytes = 128;
constexpr int kRoundTrips = 40;

transport::Timings bench_timings() {
  transport::Timings t;
  t.reset_wait_step = 1ms;  // only the upload itself is measured
  t.readback_window = 2s;
  t.readback_attempt = 1s;
  t.readback_pause = 10ms;
  return t;
}

std::shared_ptr<sim::SimMouse> mouse_on(cb::SimRadio& radio, sync::Clock::duration latency) {
  sim::MouseConfig config;
  config.timings.advertising_interval = 20ms;
  config.timings.boot_time = 50ms;
  config.timings.swap_time = 10ms;
  config.timings.confirm_delay = 10ms;
  config.smp.mtu = 247;
  config.smp.notification_latency = latency;
  return sim::SimMouse::create(radio, config);
}

// Seconds per bare request-and-answer on the link.
double round_trip_s(const sync::Context& root, const transport::Timings& timings) {
  auto link = transport::ble_macos::open_smp_link(root, std::nullopt, timings);
  if (!link) std::abort();
  const auto started = Steady::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    const auto seq = static_cast<std::uint8_t>(i);
    auto answer = transport::ble_macos::smp_send_and_recv(
        root, link->client, link->stream, *protocol::smp::build_image_list_req(seq), seq, timings);
    if (!answer) std::abort();
  }
  const std::chrono::duration<double> total = Steady::now() - started;
  link->client.disconnect(root);
  return total.count() / kRoundTrips;
}

// Image bytes per second from the first to the last upload report.
double upload_bytes_per_s(const sync::Context& root, const transport::Timings& timings,
                          const testkit::McubootImage& image) {
  std::optional<Steady::time_point> first;
  Steady::time_point last;
  transport::OtaProgressCallback progress = [&](transport::OtaProgress p) {
    if (p.stage != "uploading") return;
    if (!first) first = Steady::now();
    last = Steady::now();
  };
  auto result =
      transport::ble_macos::run_ble_smp_ota(root, image.bytes, std::nullopt, progress, timings);
  if (!result || !first) std::abort();
  const std::chrono::duration<double> took = last - *first;
  // The first report follows the first chunk's answer: the time covers the other chunks.
  return static_cast<double>(image.bytes.size() - kChunkBytes) / took.count();
}

void BM_OtaUpload(benchmark::State& state) {
  const auto latency = std::chrono::microseconds(state.range(0));
  auto& clock = sync::system_clock();
  const auto image = testkit::build_mcuboot_image(
      {.body = testkit::pattern_bytes(kImageBytes - 0x200 - 64, 11), .version_minor = 9});
  const auto timings = bench_timings();
  for (auto _ : state) {
    auto radio = *cb::SimRadio::create(clock);
    cb::ScopedBluetoothSystem installed(radio);
    auto mouse = mouse_on(*radio, latency);
    sync::Context root(clock);
    const double rtt = round_trip_s(root, timings);
    const double bound = kChunkBytes / rtt;
    const double measured = upload_bytes_per_s(root, timings, image);
    state.counters["round_trip_ms"] = rtt * 1000;
    state.counters["bound_KiB_s"] = bound / 1024;
    state.counters["upload_KiB_s"] = measured / 1024;
    state.counters["ratio"] = measured / bound;
  }
}

BENCHMARK(BM_OtaUpload)->Arg(7500)->Arg(30000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
