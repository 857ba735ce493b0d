#include "kestrival/transport/transport_event.hpp"

#include <cstdlib>

namespace kestrival::transport {

EventSink::EventSink(sync::mpsc::Sender<TransportEvent> channel)
    : send_([channel = std::move(channel)](TransportEvent event) mutable {
        (void)channel.send(std::move(event));  // no receiver: the event goes nowhere
      }) {}

void write_json(json::Writer& w, ActiveTransport transport) {
  switch (transport) {
    case ActiveTransport::None:
      w.string("none");
      return;
    case ActiveTransport::Ble:
      w.string("ble");
      return;
  }
  std::abort();
}

void write_json(json::Writer& w, const ConnectedDeviceInfo& info) {
  w.begin_object().field("name", info.name).field("address", info.address).key("transport");
  write_json(w, info.transport);
  w.field("supports_touchpad_gain", info.supports_touchpad_gain).end_object();
}

}  // namespace kestrival::transport
