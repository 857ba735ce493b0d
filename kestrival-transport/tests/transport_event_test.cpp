/*
 * Pins the JSON text of ConnectedDeviceInfo and the durations in Timings, both as defaults and
 * after shortening. The values are compared exactly, so a changed key order, default or scaling
 * rule fails here.
 */
#include "kestrival/transport/transport_event.hpp"

#include <gtest/gtest.h>

#include "kestrival/transport/timings.hpp"

namespace kestrival::transport {
namespace {

using namespace std::chrono_literals;

TEST(TransportRecords, ConnectedDeviceInfoJson) {
  struct Case {
    ConnectedDeviceInfo info;
    const char* json;
  };
  // Quotes in a name are escaped, an empty address is written as "" instead of being left out, and
  // the absence of a transport becomes "none".
  const Case cases[] = {
      {{"Kestrival Mouse", "5f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", ActiveTransport::Ble, false},
       R"({"name":"Kestrival Mouse","address":"5f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",)"
       R"("transport":"ble","supports_touchpad_gain":false})"},
      {{"M \"1\"", "", ActiveTransport::None, true},
       R"({"name":"M \"1\"","address":"","transport":"none","supports_touchpad_gain":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json::to_text(c.info), c.json);
  }
}

TEST(TransportRecords, TimingsDefaultsAndScaling) {
  const Timings defaults;
  EXPECT_EQ(defaults.worker_tick, 450ms);
  EXPECT_EQ(defaults.session_find, 12s);
  EXPECT_EQ(defaults.connect, 20s);
  EXPECT_EQ(defaults.discover, 15s);
  EXPECT_EQ(defaults.service_discovery, 15s);
  EXPECT_EQ(defaults.format_read, 10s);
  EXPECT_EQ(defaults.audio_subscribe, 10s);
  EXPECT_EQ(defaults.battery_read, 5s);
  EXPECT_EQ(defaults.battery_subscribe, 5s);
  EXPECT_EQ(defaults.link_check, 30s);
  EXPECT_EQ(defaults.periodic_battery_read, 4s);
  EXPECT_EQ(defaults.touchpad, 8s);
  EXPECT_EQ(defaults.unsubscribe, 1s);
  EXPECT_EQ(defaults.disconnect, 2s);
  EXPECT_EQ(defaults.retry_pause, 3s);
  // scaled shortens pauses and limits alike: 450 ms becomes 4.5 ms, hence the microseconds below,
  // and the 8 s touchpad limit becomes 80 ms.
  const auto scaled = defaults.scaled(0.01);
  EXPECT_EQ(scaled.worker_tick, 4500us);
  EXPECT_EQ(scaled.retry_pause, 30ms);
  EXPECT_EQ(scaled.touchpad, 80ms);
  // paced shortens the tick and the pauses but leaves the limits on answers alone, so touchpad
  // keeps its 8 s. Tests can then run quickly without timing out on a slow machine.
  const auto paced = defaults.paced(0.01);
  EXPECT_EQ(paced.worker_tick, 4500us);
  EXPECT_EQ(paced.retry_pause, 30ms);
  EXPECT_EQ(paced.reset_wait_step, 10ms);
  EXPECT_EQ(paced.readback_pause, 30ms);
  EXPECT_EQ(paced.touchpad, 8s);
  EXPECT_EQ(paced.smp_request, 10s);
  EXPECT_EQ(paced.readback_window, 60s);
}

}  // namespace
}  // namespace kestrival::transport
