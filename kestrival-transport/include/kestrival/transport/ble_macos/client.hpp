// MacBleClient: the handle through which tasks drive one CoreBluetooth worker thread.
//
// Every request-and-reply operation queues one command with a fresh reply channel and hands back
// a Pending reply; the caller waits for it under a limit of its own (or selects on it together
// with other sources). The worker carries commands out one at a time in the order queued;
// replies for reads and acknowledged writes of one characteristic come back in request order.
// A caller that gives up only drops its receiver: the worker still carries the command out and
// its late answer vanishes. Operations may be called from several threads at once, except
// take_notifications and destruction, which need the client alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/mpsc.hpp"
#include "kestrival/base/sync/oneshot.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/transport/ble_macos/direct_route.hpp"
#include "kestrival/transport/ble_macos/records.hpp"
#include "kestrival/transport/timings.hpp"

namespace kestrival::transport::ble_macos {

// Bluetooth stayed unknown or resetting for the whole readiness limit.
inline constexpr std::string_view kReadyTimeoutText =
    "CoreBluetooth 状态一直未确定（未知或重置中），蓝牙未就绪";

// The coming reply of one command.
template <class T>
class Pending {
 public:
  using Value = Result<T, TransportError>;

  Pending(sync::oneshot::Receiver<Value> receiver, std::string_view interrupted)
      : receiver_(std::move(receiver)), interrupted_(interrupted) {}

  // A reply that is already there (the command could not be queued).
  static Pending ready(Value value, std::string_view interrupted) {
    auto [tx, rx] = sync::oneshot::channel<Value>();
    (void)std::move(tx).send(std::move(value));
    return Pending(std::move(rx), interrupted);
  }

  // The worker's answer, unchanged; the operation's "interrupted" text when the worker dropped
  // the command unanswered; none when ctx's deadline passed first. Throws sync::Cancelled when
  // ctx is stopped.
  std::optional<Value> wait(const sync::Context& ctx) {
    auto reply = receiver_.recv(ctx);
    if (reply) return std::move(*reply);
    if (reply.error() == sync::OneshotError::TimedOut) return std::nullopt;
    return Value(fail(TransportError::bluetooth(std::string(interrupted_))));
  }

  // For sync::select: ready once wait() would return at once.
  const sync::oneshot::Receiver<Value>& receiver() const { return receiver_; }

 private:
  sync::oneshot::Receiver<Value> receiver_;
  std::string_view interrupted_;
};

class MacBleClient {
 public:
  struct Started;

  // Checks the process's Bluetooth permission, starts the worker thread and queues the readiness
  // check; the caller waits for `ready` (with stop and limit of its own). Fails at once when the
  // permission is refused or the thread cannot be started.
  [[nodiscard]] static Result<Started, TransportError> start(sync::Clock& clock,
                                                             const Timings& timings);
  // start(), then the wait for a definite manager state within timings.ready.
  [[nodiscard]] static Result<MacBleClient, TransportError> spawn(const sync::Context& ctx,
                                                                  const Timings& timings);

  MacBleClient(MacBleClient&& other) noexcept;
  MacBleClient& operator=(MacBleClient&&) = delete;
  // Closes the audio route, queues a disconnect without waiting and lets the worker thread end by
  // itself.
  ~MacBleClient();

  // `timeout` is enforced by the worker (DeviceNotFound when it passes).
  [[nodiscard]] Pending<FoundDevice> find_kestrival(std::optional<std::string> target,
                                                    Timings::duration timeout) const;
  [[nodiscard]] Pending<void> connect(const FoundDevice& device) const;
  // Every characteristic discovered since the last connect, in no defined order; empty when
  // none of `services` exists.
  [[nodiscard]] Pending<std::vector<crypto::Uuid>> discover_services(
      std::vector<crypto::Uuid> services) const;
  [[nodiscard]] Pending<Bytes> read_char(const crypto::Uuid& characteristic) const;
  [[nodiscard]] Pending<void> write_char(const crypto::Uuid& characteristic, Bytes data,
                                         bool with_response) const;
  [[nodiscard]] Pending<void> subscribe(const crypto::Uuid& characteristic) const;

  // The notification stream, once; none afterwards.
  [[nodiscard]] std::optional<NotificationStream> take_notifications();

  // The audio stream's notifications go straight to `sink` as AudioPacket events from now on
  // instead of onto the notification stream, until close_audio_route or the client's end;
  // `relay_backlog()` runs first, under the route's lock, to hand on what the stream holds
  // already (see DirectRoute). Nothing happens once the worker has ended.
  template <class RelayBacklog>
  void open_audio_route(EventSink sink, RelayBacklog&& relay_backlog) const {
    if (auto route = audio_route_.lock()) {
      route->open(std::move(sink), std::forward<RelayBacklog>(relay_backlog));
    }
  }
  void close_audio_route() const;

  // Waits at most timings.unsubscribe; whatever happens, returns nothing.
  void unsubscribe(const sync::Context& ctx, const crypto::Uuid& characteristic) const;
  // False when the worker is gone. No limit of its own.
  [[nodiscard]] bool is_connected(const sync::Context& ctx) const;
  // The same question for sync::select; a dropped reply (worker gone) means false.
  [[nodiscard]] sync::oneshot::Receiver<bool> ask_connected() const;
  // Waits at most timings.disconnect; the worker stops afterwards and the client is spent.
  void disconnect(const sync::Context& ctx) const;

 private:
  MacBleClient(sync::mpsc::Sender<CbCommand> commands,
               sync::mpsc::Receiver<BleStreamItem> notifications,
               std::weak_ptr<DirectRoute> audio_route, sync::Task worker, const Timings& timings);

  template <class T, class Build>
  Pending<T> request(std::string_view interrupted, Build build) const;

  mutable std::optional<sync::mpsc::Sender<CbCommand>> commands_;  // sending is thread-safe
  std::optional<sync::mpsc::Receiver<BleStreamItem>> notifications_;
  // The worker's delegate owns the route; it goes (and with it a sender of the notification
  // stream) when the worker ends.
  std::weak_ptr<DirectRoute> audio_route_;
  std::optional<sync::Task> worker_;
  Timings timings_;
};

struct MacBleClient::Started {
  MacBleClient client;
  Pending<void> ready;
};

// The worker's body: serves `commands` until a disconnect or until the command or delegate-event
// channel closes. Only this touches the worker's state. `audio_route` carries the audio stream's
// notifications past the worker.
void run_cb_worker(const sync::Context& ctx, sync::mpsc::Receiver<CbCommand> commands,
                   sync::mpsc::Sender<BleStreamItem> notifications,
                   std::shared_ptr<DirectRoute> audio_route, const Timings& timings);

}  // namespace kestrival::transport::ble_macos
