/*
 * Hands each audio value to the event sink while there is one and to the notification stream
 * otherwise; close() removes the sink under the same mutex.
 */
#include "kestrival/transport/ble_macos/direct_route.hpp"

namespace kestrival::transport::ble_macos {

void DirectRoute::deliver(Bytes value) {
  std::lock_guard lock(mutex_);
  if (sink_) {
    sink_->send(event::AudioPacket{std::move(value)});
    return;
  }
  (void)stream_.send(stream_item::Value{std::move(value), characteristic_});  // nobody reads: gone
}

void DirectRoute::close() {
  std::lock_guard lock(mutex_);
  sink_.reset();
}

}  // namespace kestrival::transport::ble_macos
