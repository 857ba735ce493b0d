// DirectRoute: where the notifications of one characteristic (the audio stream) go from the
// delegate's callback. While closed, onto the client's notification stream, as every other
// notification; while a session holds it open, straight to the session's events as AudioPacket
// events, so that no thread stands between the Bluetooth callback and the engine's consumer.
//
// Every call takes the route's one lock, held briefly and never across a wait. A packet delivered
// before open is on the stream when open relays the stream's backlog, and one delivered after
// goes to the sink: none is lost or overtakes another. Shared by the delegate (the worker's
// serial queue) and the client (the session's thread).
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "kestrival/base/crypto.hpp"
#include "kestrival/base/sync/mpsc.hpp"
#include "kestrival/transport/ble_macos/records.hpp"
#include "kestrival/transport/transport_event.hpp"

namespace kestrival::transport::ble_macos {

class DirectRoute {
 public:
  DirectRoute(crypto::Uuid characteristic, sync::mpsc::Sender<BleStreamItem> stream)
      : characteristic_(characteristic), stream_(std::move(stream)) {}

  const crypto::Uuid& characteristic() const { return characteristic_; }

  // One notification of the characteristic, to the sink when open, else onto the stream.
  void deliver(Bytes value);

  // `relay_backlog()` runs first, under the lock, to hand on what the stream holds already; from
  // then on every packet goes to `sink`.
  template <class RelayBacklog>
  void open(EventSink sink, RelayBacklog&& relay_backlog) {
    std::lock_guard lock(mutex_);
    std::forward<RelayBacklog>(relay_backlog)();
    sink_.emplace(std::move(sink));
  }

  // Packets go onto the stream again; once this returns, none reaches the sink.
  void close();

 private:
  const crypto::Uuid characteristic_;
  std::mutex mutex_;
  sync::mpsc::Sender<BleStreamItem> stream_;
  std::optional<EventSink> sink_;
};

}  // namespace kestrival::transport::ble_macos
