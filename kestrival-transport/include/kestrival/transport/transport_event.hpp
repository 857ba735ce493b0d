// What the transport tells the engine: TransportEvent and the records it carries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrival/base/json/write.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/bounded.hpp"
#include "kestrival/base/sync/mpsc.hpp"
#include "kestrival/base/sync/oneshot.hpp"
#include "kestrival/protocol/status.hpp"

namespace kestrival::transport {

enum class ActiveTransport {
  None,  // "none": no link
  Ble,   // "ble": Bluetooth LE
};

struct ConnectedDeviceInfo {
  std::string name;
  std::string address;  // the peripheral identifier, hyphenated lower case (36 characters)
  ActiveTransport transport = ActiveTransport::Ble;
  bool supports_touchpad_gain = false;

  friend bool operator==(const ConnectedDeviceInfo&, const ConnectedDeviceInfo&) = default;
};

// "none" / "ble".
void write_json(json::Writer& w, ActiveTransport transport);

// The level of a line of the engine's in-memory log, the transport's lines included.
enum class LogLevel { Info, Warn, Error, Success };
// "info", "warn", "error", "success".
[[nodiscard]] std::string_view json_name(LogLevel level);
void write_json(json::Writer& w, LogLevel level);
std::ostream& operator<<(std::ostream& out, LogLevel level);
// {"name":..,"address":..,"transport":"ble","supports_touchpad_gain":false}
void write_json(json::Writer& w, const ConnectedDeviceInfo& info);

// A touch-pad gain request to the connected session: set `gain` (1 to 8, half steps of the
// pointer multiplier) and read it back, or only read it when `gain` is none. The answer is the
// value read back, or the failure's text.
struct TouchpadRequest {
  using Answer = Result<std::uint8_t, std::string>;
  sync::oneshot::Sender<Answer> reply;
  std::optional<std::uint8_t> gain;
};

// Capacity of each session's request channel; the requester only tries to send.
inline constexpr std::size_t kTouchpadRequestCapacity = 4;

namespace event {

// A connection attempt begins.
struct Connecting {
  std::string text;
};
// Set-up is complete; `touchpad` reaches the session that sent this event and no other.
struct Connected {
  ConnectedDeviceInfo info;
  sync::bounded::Sender<TouchpadRequest> touchpad;
};
// A session ended with an error: the error's display text.
struct Disconnected {
  std::string text;
};
// One notification of the audio stream characteristic, unparsed.
struct AudioPacket {
  std::vector<std::uint8_t> bytes;
};
struct Status {
  protocol::status::MouseStatus status;
};
// A line for the engine's in-memory log.
struct Log {
  LogLevel level = LogLevel::Info;
  std::string message;
};

}  // namespace event

using TransportEvent = std::variant<event::Connecting, event::Connected, event::Disconnected,
                                    event::AudioPacket, event::Status, event::Log>;

// Where a session's events go. A send never waits; an event that finds no receiver is dropped.
// Copies send to the same place, and each thread that sends holds a copy of its own: audio
// packets are sent from the Bluetooth callback's thread, everything else from the session's.
class EventSink {
 public:
  using Send = std::function<void(TransportEvent)>;

  // Straight onto `channel`.
  EventSink(sync::mpsc::Sender<TransportEvent> channel);  // NOLINT(google-explicit-constructor)
  // Through `send`, which may wrap each event on its way to a channel of its own (the engine
  // tags it with its session). Copies of `send` run on different threads at the same time.
  explicit EventSink(Send send) : send_(std::move(send)) {}

  void send(TransportEvent event) const { send_(std::move(event)); }

 private:
  Send send_;
};

}  // namespace kestrival::transport
