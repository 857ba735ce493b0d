/*
 * Turns method calls into commands for one worker thread and hands back the answers. A request
 * creates a one-shot channel, puts the sending half into a command on the queue and wraps the
 * receiving half in a Pending, so the caller decides when and how long to wait. start() builds the
 * queues, the audio route and the worker; spawn() also waits until the radio is ready. Destroying
 * the client closes the audio route first and then queues a disconnect without waiting for it.
 */
#include "kestrival/transport/ble_macos/client.hpp"

#include <fmt/format.h>

#include "kestrival/platform/corebluetooth.hpp"
#include "kestrival/transport/ble_macos/device_identity.hpp"
#include "kestrival/transport/gatt_identifiers.hpp"
#include "texts.hpp"

namespace kestrival::transport::ble_macos {
namespace {

namespace cb = platform::corebluetooth;

constexpr std::string_view kThreadName = "kestrival-corebluetooth";

// NotDetermined passes because macOS asks the user only once Bluetooth is used; refusing it here
// would keep the prompt from appearing.
bool permission_allows(cb::CBManagerAuthorization authorization) {
  return authorization == cb::CBManagerAuthorization::NotDetermined ||
         authorization == cb::CBManagerAuthorization::AllowedAlways;
}

}  // namespace

MacBleClient::MacBleClient(sync::mpsc::Sender<CbCommand> commands,
                           sync::mpsc::Receiver<BleStreamItem> notifications,
                           std::weak_ptr<DirectRoute> audio_route, sync::Task worker,
                           const Timings& timings)
    : commands_(std::move(commands)),
      notifications_(std::move(notifications)),
      audio_route_(std::move(audio_route)),
      worker_(std::move(worker)),
      timings_(timings) {}

// Each handle is exchanged for an empty one, so the destructor of the moved-from client finds no
// route, queue or worker. A plain move would leave the optionals engaged, and that destructor
// would send through a moved-from sender.
MacBleClient::MacBleClient(MacBleClient&& other) noexcept
    : commands_(std::exchange(other.commands_, std::nullopt)),
      notifications_(std::exchange(other.notifications_, std::nullopt)),
      audio_route_(std::exchange(other.audio_route_, {})),
      worker_(std::exchange(other.worker_, std::nullopt)),
      timings_(other.timings_) {}

MacBleClient::~MacBleClient() {
  // Before the caller goes on: nothing reaches its events from here on.
  close_audio_route();
  // The receiving half dies at the end of this block: the disconnect is queued, but nobody waits
  // for its answer.
  if (commands_) {
    auto [reply, ignored] = sync::oneshot::channel<Nothing>();
    (void)commands_->send(command::Disconnect{std::move(reply)});
  }
  // Let go rather than joined, so destruction does not last until the worker has handled the
  // queue.
  if (worker_) worker_->detach();
}

Result<MacBleClient::Started, TransportError> MacBleClient::start(sync::Clock& clock,
                                                                  const Timings& timings) {
  // Checked before a channel or thread exists, so a refusal leaves nothing to wind up.
  if (!permission_allows(cb::CBManager::authorization())) {
    return fail(TransportError::bluetooth(std::string(texts::kPermissionRefused)));
  }
  auto [commands_tx, commands_rx] = sync::mpsc::channel<CbCommand>();
  auto [notifications_tx, notifications_rx] = sync::mpsc::channel<BleStreamItem>();
  // The route and the worker both send into the channel that the client's notification stream
  // reads.
  auto audio_route = std::make_shared<DirectRoute>(AUDIO_STREAM_UUID, notifications_tx);
  // Taken before the owning pointer moves into the worker. The client does not keep the route
  // alive, and closing it does nothing once its owners are gone.
  std::weak_ptr<DirectRoute> route_handle = audio_route;
  auto worker = sync::Task::spawn(
      std::string(kThreadName), sync::Context(clock),
      [commands = std::move(commands_rx), notifications = std::move(notifications_tx),
       audio_route = std::move(audio_route), timings](const sync::Context& ctx) mutable {
        run_cb_worker(ctx, std::move(commands), std::move(notifications), std::move(audio_route),
                      timings);
      });
  if (!worker) {
    return fail(TransportError::bluetooth(
        fmt::format(texts::kWorkerThreadFailed, worker.error().message())));
  }
  MacBleClient client(std::move(commands_tx), std::move(notifications_rx), std::move(route_handle),
                      std::move(*worker), timings);
  // Queued before the client is handed out, so it is the first command the worker receives.
  auto ready = client.request<void>(texts::kReadyInterrupted, [](Reply<void> reply) {
    return command::CheckReady{std::move(reply)};
  });
  return Started{std::move(client), std::move(ready)};
}

Result<MacBleClient, TransportError> MacBleClient::spawn(const sync::Context& ctx,
                                                         const Timings& timings) {
  auto started = start(ctx.clock(), timings);
  if (!started) return fail(std::move(started.error()));
  // Bounded (10 s, its own text), not waited for: a radio stuck resetting would hold its caller.
  auto ready = started->ready.wait(ctx.child(timings.ready));
  // The outer result is empty when the wait brought no answer, the inner one carries the worker's
  // own failure. Either way `started` is destroyed on return, and with it the client, which queues
  // a disconnect.
  if (!ready) return fail(TransportError::bluetooth(std::string(kReadyTimeoutText)));
  if (!*ready) return fail(std::move(ready->error()));
  return std::move(started->client);
}

// A missing queue or a failed send gives a Pending that already holds the failure, so callers meet
// a dead worker in the same place as any other error.
template <class T, class Build>
Pending<T> MacBleClient::request(std::string_view interrupted, Build build) const {
  auto [reply, receiver] = sync::oneshot::channel<Result<T, TransportError>>();
  if (!commands_ || !commands_->send(build(std::move(reply)))) {
    return Pending<T>::ready(fail(TransportError::bluetooth(std::string(texts::kWorkerGone))),
                             interrupted);
  }
  return Pending<T>(std::move(receiver), interrupted);
}

Pending<FoundDevice> MacBleClient::find_kestrival(std::optional<std::string> target,
                                                  Timings::duration timeout) const {
  // Capturing by reference works because request() calls the lambda before it returns, and at most
  // once, which also allows the move out of `target`.
  return request<FoundDevice>(texts::kFindInterrupted, [&](Reply<FoundDevice> reply) {
    return command::Find{std::move(target), timeout, std::move(reply)};
  });
}

Pending<void> MacBleClient::connect(const FoundDevice& device) const {
  return request<void>(texts::kConnectInterrupted, [&](Reply<void> reply) {
    return command::Connect{device.peripheral, device.id, std::move(reply)};
  });
}

Pending<std::vector<crypto::Uuid>> MacBleClient::discover_services(
    std::vector<crypto::Uuid> services) const {
  return request<std::vector<crypto::Uuid>>(
      texts::kServiceDiscoveryInterrupted, [&](Reply<std::vector<crypto::Uuid>> reply) {
        return command::DiscoverServices{std::move(services), std::move(reply)};
      });
}

Pending<Bytes> MacBleClient::read_char(const crypto::Uuid& characteristic) const {
  return request<Bytes>(texts::kReadInterrupted, [&](Reply<Bytes> reply) {
    return command::ReadChar{characteristic, std::move(reply)};
  });
}

Pending<void> MacBleClient::write_char(const crypto::Uuid& characteristic, Bytes data,
                                       bool with_response) const {
  return request<void>(texts::kWriteInterrupted, [&](Reply<void> reply) {
    return command::WriteChar{characteristic, std::move(data), with_response, std::move(reply)};
  });
}

Pending<void> MacBleClient::subscribe(const crypto::Uuid& characteristic) const {
  return request<void>(texts::kSubscribeInterrupted, [&](Reply<void> reply) {
    return command::Subscribe{characteristic, std::move(reply)};
  });
}

// The stream has one owner: the first call takes it, later calls get none. The reset is needed
// because an optional whose value was moved out still counts as filled.
std::optional<NotificationStream> MacBleClient::take_notifications() {
  if (!notifications_) return std::nullopt;
  NotificationStream stream{std::move(*notifications_)};
  notifications_.reset();
  return stream;
}

// close() takes the same mutex as deliver(), so a delivery in progress ends before this returns.
void MacBleClient::close_audio_route() const {
  if (auto route = audio_route_.lock()) route->close();
}

// Best effort: the wait is bounded by timings_.unsubscribe and its outcome is ignored, so the
// caller can go on to disconnect either way.
void MacBleClient::unsubscribe(const sync::Context& ctx, const crypto::Uuid& characteristic) const {
  auto [reply, receiver] = sync::oneshot::channel<Nothing>();
  if (!commands_ || !commands_->send(command::Unsubscribe{characteristic, std::move(reply)}))
    return;
  (void)receiver.recv(ctx.child(timings_.unsubscribe));
}

// Without a queue the reply's sender dies with this function, so the receiver ends without a
// value.
sync::oneshot::Receiver<bool> MacBleClient::ask_connected() const {
  auto [reply, receiver] = sync::oneshot::channel<bool>();
  if (commands_) (void)commands_->send(command::IsConnected{std::move(reply)});
  return std::move(receiver);
}

// No answer counts as not connected.
bool MacBleClient::is_connected(const sync::Context& ctx) const {
  return ask_connected().recv(ctx).value_or(false);
}

// Waits for the reply up to timings_.disconnect, where the destructor only queues the command. The
// destructor still sends its own Disconnect later, so the worker can receive two.
void MacBleClient::disconnect(const sync::Context& ctx) const {
  auto [reply, receiver] = sync::oneshot::channel<Nothing>();
  if (!commands_ || !commands_->send(command::Disconnect{std::move(reply)})) return;
  (void)receiver.recv(ctx.child(timings_.disconnect));
}

}  // namespace kestrival::transport::ble_macos
