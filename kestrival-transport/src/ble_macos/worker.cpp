// The CoreBluetooth worker: one thread per client owning the central manager and all Bluetooth
// state, serving the client's commands one at a time while applying the delegate's events.
#include <fmt/format.h>

#include <type_traits>

#include "kestrival/base/log.hpp"
#include "kestrival/base/sync/select.hpp"
#include "kestrival/base/sync/ticker.hpp"
#include "kestrival/transport/ble_macos/client.hpp"
#include "kestrival/transport/ble_macos/device_identity.hpp"
#include "log_target.hpp"
#include "texts.hpp"
#include "worker_state.hpp"

namespace kestrival::transport::ble_macos {
namespace {

constexpr std::string_view kQueueLabel = "com.kestrival.corebluetooth";

// The sources of wait_oneshot_with_events's select, in argument order.
enum class ReplySource : std::size_t { Reply, Event, TimedOut };

// The sources of the worker loop's select, in argument order.
enum class LoopSource : std::size_t { Tick, Event, Command };

// Waits for `reply` while still applying delegate events, until `deadline`.
Result<void, TransportError> wait_oneshot_with_events(
    const sync::Context& ctx, sync::oneshot::Receiver<Result<void, TransportError>>& reply,
    sync::mpsc::Receiver<DelegateEvent>& events, CbWorkerState& state, Timings::duration timeout,
    std::string_view timeout_message) {
  // Fixed once before the loop, so a steady flow of events cannot prolong the wait.
  const auto deadline = sync::Deadline{sync::add_saturating(ctx.clock().now(), timeout)};
  for (;;) {
    switch (ReplySource{*sync::select(ctx, reply, events, deadline)}) {
      case ReplySource::Reply: {
        auto answer = reply.recv(ctx);
        if (!answer) return bluetooth(std::string(texts::kOperationInterrupted));
        return std::move(*answer);
      }
      // The reply's sender is held in the worker's own state, so applying events here is what lets
      // the reply arrive at all; waiting on the reply alone would block until the time-out.
      case ReplySource::Event: {
        auto event = events.try_recv();
        if (!event) return bluetooth(std::string(texts::kEventStreamClosed));
        state.handle_delegate_event(std::move(*event));
        break;
      }
      case ReplySource::TimedOut:
        return bluetooth(std::string(timeout_message));
    }
  }
}

// The loop that owns the command and event queues. Its handlers run one after another on one
// thread, so they change the shared state without locks. A handler either answers its command at
// once or parks the reply in the state, to be settled while a later event is applied.
class Worker {
 public:
  Worker(const sync::Context& ctx, sync::mpsc::Receiver<CbCommand> commands,
         sync::mpsc::Receiver<DelegateEvent> events, CbWorkerState& state, const Timings& timings)
      : ctx_(ctx),
        commands_(std::move(commands)),
        events_(std::move(events)),
        state_(state),
        timings_(timings),
        ticker_(timings.worker_tick) {}

  void run() {
    while (!stopped_) {
      const auto which = sync::select(ctx_, sync::Deadline{ticker_.next_due()}, events_, commands_);
      switch (LoopSource{*which}) {
        case LoopSource::Tick:
          (void)ticker_.tick(ctx_);
          tick();
          break;
        case LoopSource::Event:
          take_event();
          break;
        case LoopSource::Command:
          take_command();
          break;
      }
    }
  }

 private:
  // A closed event channel ends the loop, since no parked reply could be settled any more.
  void take_event() {
    auto event = events_.try_recv();
    if (!event) {
      stopped_ = true;
      return;
    }
    state_.handle_delegate_event(std::move(*event));
    // The event may have answered the search; its time limit must then go with it.
    if (!state_.find) find_deadline_.reset();
  }

  // A closed channel means that every sender of commands is gone, so the worker has nobody left to
  // serve.
  void take_command() {
    auto command = commands_.try_recv();
    if (!command) {
      stopped_ = true;
      return;
    }
    // Overload resolution picks the handler by command type, so a new alternative in CbCommand
    // does not compile until it has a carry_out.
    std::visit([this](auto& c) { carry_out(c); }, *command);
  }

  // Besides the scan, each tick looks for the target among peripherals already connected. That
  // look comes before the time check, so a device found on the very tick that passes the deadline
  // still wins. The limit is tested only here and may therefore be noticed up to about one tick
  // late.
  void tick() {
    if (!state_.find) return;
    if (auto device = state_.check_connected_peripherals(state_.find->target)) {
      end_search(std::move(*device));
    } else if (find_deadline_ && ctx_.clock().now() >= *find_deadline_) {
      end_search(fail(TransportError::device_not_found(std::string(texts::kNotFound))));
    }
  }

  void end_search(Result<FoundDevice, TransportError> answer) {
    state_.stop_scan();
    find_deadline_.reset();
    state_.answer_find(std::move(answer));
  }

  // Three outcomes: powered on succeeds, a state with an error text fails, and a state that is
  // neither yet leaves the reply parked in ready_waiters.
  void carry_out(command::CheckReady& c) {
    if (state_.manager_state == kPoweredOn) {
      answer(std::move(c.reply), Result<void, TransportError>{});
    } else if (auto error = state_to_error(state_.manager_state)) {
      answer(std::move(c.reply), fail(std::move(*error)));
    } else {
      state_.ready_waiters.push_back(std::move(c.reply));
    }
  }

  // A device that is already connected answers at once, without a scan or a deadline.
  void carry_out(command::Find& c) {
    if (auto device = state_.check_connected_peripherals(c.target)) {
      answer(std::move(c.reply), std::move(*device));
      return;
    }
    // A replaced search's reply is dropped unanswered: its waiter sees the channel close.
    state_.find.emplace(FindRequest{std::move(c.target), std::move(c.reply)});
    find_deadline_ = sync::add_saturating(ctx_.clock().now(), c.timeout);
    state_.start_scan();
  }

  void carry_out(command::Connect& c) {
    // A search in progress stays registered, without a limit.
    state_.stop_scan();
    find_deadline_.reset();
    // The old peripheral is let go before the new one takes its place, and its characteristics are
    // forgotten because they belong to the old connection; keeping them would let
    // known_characteristic pass on stale entries.
    state_.release_peripheral();
    state_.forget_characteristics();
    state_.connected_id = c.id;
    state_.peripheral = c.peripheral;
    // Not answered here: the connection's outcome comes as a delegate event, which is applied only
    // after this handler has returned to the loop.
    state_.pending_connect.emplace(std::move(c.reply));
    state_.manager->connect_peripheral(state_.peripheral);
  }

  void carry_out(command::DiscoverServices& c);

  // Guards the handlers that use a characteristic. On false the reply has already been moved out
  // and answered, so the caller must return without touching it. On true the peripheral is set and
  // the lookup with at() cannot fail.
  template <class C>
  bool known_characteristic(C& c) {
    if (!state_.peripheral) {
      answer(std::move(c.reply), bluetooth(std::string(texts::kNotConnected)));
      return false;
    }
    if (!state_.characteristics.contains(c.characteristic)) {
      answer(std::move(c.reply),
             fail(TransportError::protocol_mismatch(fmt::format(
                 texts::kNoSuchCharacteristic, crypto::format_hyphenated(c.characteristic)))));
      return false;
    }
    return true;
  }

  // Replies are kept in a list per characteristic, so several reads of the same one can be
  // outstanding together.
  void carry_out(command::ReadChar& c) {
    if (!known_characteristic(c)) return;
    state_.pending_reads[c.characteristic].push_back(std::move(c.reply));
    state_.peripheral->read_value(state_.characteristics.at(c.characteristic));
  }

  void carry_out(command::Subscribe& c) {
    if (!known_characteristic(c)) return;
    state_.pending_subscribes[c.characteristic].push_back(std::move(c.reply));
    state_.peripheral->set_notify_value(true, state_.characteristics.at(c.characteristic));
  }

  // Unlike Subscribe, this succeeds even without a peripheral or for an unknown characteristic,
  // and it does not wait for the peripheral to confirm. That keeps a caller that is shutting down
  // from being held up.
  void carry_out(command::Unsubscribe& c) {
    state_.subscribed.erase(c.characteristic);  // forwarding stops at once
    const auto it = state_.characteristics.find(c.characteristic);
    if (state_.peripheral && it != state_.characteristics.end()) {
      state_.peripheral->set_notify_value(false, it->second);
    }
    answer(std::move(c.reply), Nothing{});
  }

  void carry_out(command::WriteChar& c) {
    if (!known_characteristic(c)) return;
    const auto& characteristic = state_.characteristics.at(c.characteristic);
    // Without a response there is no later event to wait for, so success here means only that the
    // data was handed to CoreBluetooth, not that the device received it.
    if (!c.with_response) {
      state_.peripheral->write_value(std::move(c.data), characteristic,
                                     cb::CBCharacteristicWriteType::WithoutResponse);
      answer(std::move(c.reply), Result<void, TransportError>{});
      return;
    }
    state_.pending_writes[c.characteristic].push_back(std::move(c.reply));
    state_.peripheral->write_value(std::move(c.data), characteristic,
                                   cb::CBCharacteristicWriteType::WithResponse);
  }

  // Reads the peripheral's present state instead of a remembered flag, so the answer does not
  // depend on a disconnection event having been applied.
  void carry_out(command::IsConnected& c) {
    answer(std::move(c.reply),
           state_.peripheral && state_.peripheral->state() == cb::CBPeripheralState::Connected);
  }

  void carry_out(command::Disconnect& c) {
    state_.stop_scan();
    state_.release_peripheral();
    state_.connected_id.reset();
    state_.forget_characteristics();
    answer(std::move(c.reply), Nothing{});
    stopped_ = true;  // commands queued behind it are never carried out
  }

  const sync::Context& ctx_;
  sync::mpsc::Receiver<CbCommand> commands_;
  sync::mpsc::Receiver<DelegateEvent> events_;
  // Owned by run_cb_worker and destroyed after this object.
  CbWorkerState& state_;
  const Timings& timings_;
  sync::Ticker ticker_;
  // Set when a scan starts. It is empty without a search, and also after a Connect, which leaves a
  // registered search without a limit.
  std::optional<sync::Clock::time_point> find_deadline_;
  bool stopped_ = false;
};

// Works in two phases. The services are awaited right here, while the characteristics are only
// requested and their reply is parked, so the loop is running again when they arrive. The first
// phase has its own limit; the second is bounded only by how long the caller waits.
void Worker::carry_out(command::DiscoverServices& c) {
  if (!state_.peripheral) {
    answer(std::move(c.reply), bluetooth(std::string(texts::kNoPeripheral)));
    return;
  }
  std::vector<cb::CBUUID> wanted;
  for (const auto& uuid : c.services)
    wanted.push_back(uuid_to_cbuuid(uuid));
  auto [discovered, receiver] = sync::oneshot::channel<Result<void, TransportError>>();
  state_.pending_service_discovery.emplace(std::move(discovered));
  state_.peripheral->discover_services(std::move(wanted));
  // Phase one: no commands and no ticks meanwhile; a disconnection is still seen at once.
  auto phase_one = wait_oneshot_with_events(
      ctx_, receiver, events_, state_, timings_.service_discovery, texts::kServiceDiscoveryTimeout);
  if (!phase_one) {
    answer(std::move(c.reply), fail(std::move(phase_one.error())));
    return;
  }
  // Leftovers of an earlier discovery would otherwise be counted as services still to report.
  state_.pending_services.clear();
  std::vector<std::shared_ptr<cb::CBService>> kept;
  for (const auto& service :
       state_.peripheral->services().value_or(std::vector<std::shared_ptr<cb::CBService>>{})) {
    // The peripheral's list may hold services that were not asked for; only wanted ones are
    // recorded as pending and searched further.
    const auto uuid = cbuuid_to_uuid(service->uuid());
    if (std::find(c.services.begin(), c.services.end(), uuid) == c.services.end()) continue;
    state_.pending_services.insert(uuid);
    kept.push_back(service);
  }
  // With nothing to search, no characteristic event would ever settle the reply, so it is answered
  // now. An empty list is no error here: the callers report the characteristic they miss.
  if (kept.empty()) {
    answer(std::move(c.reply), std::vector<crypto::Uuid>{});
    return;
  }
  // The reply moves into the state before the requests go out. From here on `c.reply` is spent.
  state_.pending_characteristic_discovery.emplace(std::move(c.reply));
  for (const auto& service : kept)
    state_.peripheral->discover_characteristics(std::nullopt, service);
}

}  // namespace

// Builds the delegate, its queue and the manager, then runs the loop until the worker stops.
// CoreBluetooth calls the delegate on the queue, and the events channel carries those calls to
// this thread, so the state is changed here alone. The audio route goes to the delegate and not to
// the Worker, which leaves audio independent of this loop.
void run_cb_worker(const sync::Context& ctx, sync::mpsc::Receiver<CbCommand> commands,
                   sync::mpsc::Sender<BleStreamItem> notifications,
                   std::shared_ptr<DirectRoute> audio_route, const Timings& timings) {
  auto [events_tx, events_rx] = sync::mpsc::channel<DelegateEvent>();
  auto delegate = KestrivalCbDelegate::create(std::move(events_tx), std::move(audio_route));
  auto queue = cb::DispatchQueue::create(std::string(kQueueLabel));
  if (!queue) return;  // no queue thread: the client sees its readiness check interrupted
  auto manager = cb::CBCentralManager::create(delegate, queue);
  {
    // The inner block destroys the Worker and then the state it refers to before the line below is
    // logged, so that line also marks the end of the teardown. Commands still queued go with the
    // Worker's receiver.
    CbWorkerState state(std::move(manager), std::move(delegate), std::move(queue),
                        std::move(notifications));
    Worker(ctx, std::move(commands), std::move(events_rx), state, timings).run();
  }
  log::write(log::Level::Trace, kLogTarget, "CoreBluetooth worker stopped");
}

}  // namespace kestrival::transport::ble_macos
