/*
 * Derives copies of a set of timings with a factor applied, either to the long list in scaled or
 * to the four durations in paced. The original stays unchanged.
 */
#include "kestrival/transport/timings.hpp"

namespace kestrival::transport {
namespace {

// The cast cuts toward zero: 3 ticks times 0.5 give 1, and 1 tick gives 0.
Timings::duration scale(Timings::duration d, double factor) {
  return std::chrono::duration_cast<Timings::duration>(d * factor);
}

}  // namespace

// The pointers refer to the copy t. A duration missing from this list keeps its value, so a new
// field has to be added by hand.
Timings Timings::scaled(double factor) const {
  Timings t = *this;
  for (duration* d : {&t.worker_tick,
                      &t.service_discovery,
                      &t.ready,
                      &t.unsubscribe,
                      &t.disconnect,
                      &t.session_find,
                      &t.connect,
                      &t.discover,
                      &t.format_read,
                      &t.audio_subscribe,
                      &t.battery_read,
                      &t.battery_subscribe,
                      &t.link_check,
                      &t.periodic_battery_read,
                      &t.touchpad,
                      &t.retry_pause,
                      &t.firmware_find,
                      &t.smp_subscribe,
                      &t.smp_request,
                      &t.smp_notification,
                      &t.reset_wait_step,
                      &t.readback_window,
                      &t.readback_attempt,
                      &t.readback_pause,
                      &t.firmware_total}) {
    *d = scale(*d, factor);
  }
  return t;
}

// Limits such as connect and smp_request keep their length here.
Timings Timings::paced(double factor) const {
  Timings t = *this;
  for (duration* d : {&t.worker_tick, &t.retry_pause, &t.reset_wait_step, &t.readback_pause}) {
    *d = scale(*d, factor);
  }
  return t;
}

}  // namespace kestrival::transport
