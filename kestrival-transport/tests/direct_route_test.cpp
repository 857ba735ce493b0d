// The route of the audio stream's notifications: onto the notification stream while closed,
// straight to the session's events while open, the stream's backlog handed on first.
#include "kestrival/transport/ble_macos/direct_route.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "kestrival/transport/gatt_identifiers.hpp"

namespace kestrival::transport::ble_macos {
namespace {

// One packet per number; where each went, in order.
struct Seen {
  // What is still on the notification stream at the end. Packets an open has moved on no longer
  // appear here.
  std::vector<std::uint8_t> stream;
  // What reached the session, relayed backlog and direct packets together, in arrival order.
  std::vector<std::uint8_t> events;
};

// Holds a DirectRoute with the far ends of both channels, so a test can drive it by number and
// then see where each packet went.
class Route {
 public:
  Route() : Route(sync::mpsc::channel<BleStreamItem>(), sync::mpsc::channel<TransportEvent>()) {}

  void deliver(std::uint8_t n) { route_.deliver(Bytes{n}); }
  // Opens with a backlog relay that moves what the stream holds onto the events, as a session
  // does.
  void open() {
    route_.open(events_, [&] {
      // Runs until the stream is empty. A packet left behind would show up in seen().stream and be
      // missing from the events.
      while (auto item = stream_rx_.try_recv()) {
        events_.send(event::AudioPacket{std::get<stream_item::Value>(*item).data});
      }
    });
  }
  void close() { route_.close(); }

  // Empties both receivers as it reads, so it is called once, after the last step; a second call
  // would return only what came since.
  Seen seen() {
    Seen out;
    while (auto item = stream_rx_.try_recv()) {
      const auto& value = std::get<stream_item::Value>(*item);
      EXPECT_EQ(value.characteristic, AUDIO_STREAM_UUID);
      // at() throws on an empty packet instead of reading past its end.
      out.stream.push_back(value.data.at(0));
    }
    while (auto event = events_rx_.try_recv()) {
      out.events.push_back(std::get<event::AudioPacket>(*event).bytes.at(0));
    }
    return out;
  }

 private:
  template <class T>
  using Channel = std::pair<sync::mpsc::Sender<T>, sync::mpsc::Receiver<T>>;

  // Splits each channel between the members: the route takes the stream's sender, while the
  // events' sender stays here for open() to pass on.
  Route(Channel<BleStreamItem> stream, Channel<TransportEvent> events)
      : stream_rx_(std::move(stream.second)),
        events_(std::move(events.first)),
        events_rx_(std::move(events.second)),
        route_(AUDIO_STREAM_UUID, std::move(stream.first)) {}

  sync::mpsc::Receiver<BleStreamItem> stream_rx_;
  EventSink events_;
  sync::mpsc::Receiver<TransportEvent> events_rx_;
  // Declared last and so destroyed first, while the receivers and the event sink still exist.
  DirectRoute route_;
};

// Comparing both lists in full also shows lost and doubled packets, not just misrouted ones.
TEST(DirectRoute, EachPacketGoesOneWayInTheOrderDelivered) {
  enum class Op { Deliver, Open, Close };
  struct Step {
    Op op;
    std::uint8_t n = 0;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Seen expect;
  };
  const auto d = [](std::uint8_t n) { return Step{Op::Deliver, n}; };
  const Step open{Op::Open};
  const Step close{Op::Close};
  // In "reopened", packet 1 goes direct, packet 2 waits on the stream while the route is closed,
  // and the second open relays it before packet 3 arrives. The events are then 1, 2, 3 and the
  // stream is empty.
  const Case cases[] = {
      {"closed: onto the stream", {d(1), d(2)}, {{1, 2}, {}}},
      {"open: to the events", {open, d(1), d(2)}, {{}, {1, 2}}},
      {"the backlog goes first", {d(1), d(2), open, d(3)}, {{}, {1, 2, 3}}},
      {"closed again: onto the stream", {open, d(1), close, d(2)}, {{2}, {1}}},
      {"reopened", {open, d(1), close, d(2), open, d(3)}, {{}, {1, 2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Route route;
    for (const Step& step : c.steps) {
      switch (step.op) {
        case Op::Deliver:
          route.deliver(step.n);
          break;
        case Op::Open:
          route.open();
          break;
        case Op::Close:
          route.close();
          break;
      }
    }
    const Seen seen = route.seen();
    EXPECT_EQ(seen.stream, c.expect.stream);
    EXPECT_EQ(seen.events, c.expect.events);
  }
}

}  // namespace
}  // namespace kestrival::transport::ble_macos
