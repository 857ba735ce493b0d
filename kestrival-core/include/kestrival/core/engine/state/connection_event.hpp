// What a BLE session task hands the transport consumer: the transport's event, tagged with the
// session task that produced it, so that events an ended session left queued change nothing.
#pragma once

#include <cstdint>

#include "kestrival/transport/transport_event.hpp"

namespace kestrival::core::engine {

struct SessionEvent {
  std::uint64_t session = 0;  // the session task's number, from 1
  transport::TransportEvent event;
};

}  // namespace kestrival::core::engine
