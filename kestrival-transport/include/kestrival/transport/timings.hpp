// Every time limit of the BLE transport in one value. The defaults are the product's figures;
// tests scale them (or run on a ManualClock) and assert order, not durations.
#pragma once

#include <chrono>

#include "kestrival/base/sync/clock.hpp"

namespace kestrival::transport {

struct Timings {
  using duration = sync::Clock::duration;

  // CoreBluetooth worker.
  duration worker_tick = std::chrono::milliseconds(450);
  duration service_discovery = std::chrono::seconds(15);  // the worker's own phase-one limit
  // How long spawn waits for the manager to leave the unknown and resetting states.
  duration ready = std::chrono::seconds(10);

  // Client operations' own limits.
  duration unsubscribe = std::chrono::seconds(1);
  duration disconnect = std::chrono::seconds(2);

  // GATT audio session.
  duration session_find = std::chrono::seconds(12);
  duration connect = std::chrono::seconds(20);
  duration discover = std::chrono::seconds(15);
  duration format_read = std::chrono::seconds(10);
  duration audio_subscribe = std::chrono::seconds(10);
  duration battery_read = std::chrono::seconds(5);
  duration battery_subscribe = std::chrono::seconds(5);
  duration link_check = std::chrono::seconds(30);
  duration periodic_battery_read = std::chrono::seconds(4);
  duration touchpad = std::chrono::seconds(8);

  // Transport loop.
  duration retry_pause = std::chrono::seconds(3);

  // Firmware upload and image-state reads (connect and discovery: `connect`, `discover`).
  duration firmware_find = std::chrono::seconds(15);
  duration smp_subscribe = std::chrono::seconds(10);
  duration smp_request = std::chrono::seconds(10);
  duration smp_notification = std::chrono::seconds(5);
  duration reset_wait_step = std::chrono::seconds(1);  // 33 steps after the reset
  duration readback_window = std::chrono::seconds(60);
  duration readback_attempt = std::chrono::seconds(25);
  duration readback_pause = std::chrono::seconds(3);
  // The whole upload, from the first report to the read-back's end: nothing may hold the
  // firmware-upload lock longer.
  duration firmware_total = std::chrono::minutes(30);

  // Every limit multiplied by `factor` (for example 0.01 in end-to-end tests).
  [[nodiscard]] Timings scaled(double factor) const;
  // Only the waits every run sits through (the worker's tick, the retry pause, the steps after a
  // reset, the read-back pause) multiplied by `factor`; the limits stay, so a loaded machine
  // fails nothing that it would not fail at full length.
  [[nodiscard]] Timings paced(double factor) const;
};

}  // namespace kestrival::transport
