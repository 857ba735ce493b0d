/*
 * Passes transport events into a channel and gives the event types their JSON form. The overloads
 * build on one another: device info calls the transport writer, and log levels share one name
 * table between JSON and stream output.
 */
#include "kestrival/transport/transport_event.hpp"

#include <cstdlib>

namespace kestrival::transport {

// The closure owns the sender, and it is mutable because sending works on that captured object.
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
  // A value outside the enum ends the process instead of leaving a key without a value.
  std::abort();
}

std::string_view json_name(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "info";
    case LogLevel::Warn:
      return "warn";
    case LogLevel::Error:
      return "error";
    case LogLevel::Success:
      return "success";
  }
  std::abort();
}

void write_json(json::Writer& w, LogLevel level) {
  w.string(json_name(level));
}

std::ostream& operator<<(std::ostream& out, LogLevel level) {
  return out << json_name(level);
}

void write_json(json::Writer& w, const ConnectedDeviceInfo& info) {
  w.begin_object().field("name", info.name).field("address", info.address).key("transport");
  // key has just been written, so this call must supply exactly one value before the next field.
  write_json(w, info.transport);
  w.field("supports_touchpad_gain", info.supports_touchpad_gain).end_object();
}

}  // namespace kestrival::transport
