#include "kestrival/transport/ble_macos/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>

#include "kestrival/base/sync/select.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/transport/ble_macos/client.hpp"
#include "kestrival/transport/gatt_identifiers.hpp"
#include "kestrival/transport/touchpad.hpp"
#include "texts.hpp"

namespace kestrival::transport::ble_macos {
namespace {

// Why set-up ended early: an error, or none for a stop.
struct Halt {
  std::optional<TransportError> error;
};
template <class T>
using Step = Result<T, Halt>;

Unexpected<Halt> halt_with(std::string_view text) {
  return fail(Halt{TransportError::bluetooth(std::string(text))});
}

// The sources of a set-up step's select, in argument order: the awaited value, the stop
// signal, the step's deadline.
enum class StepSource : std::size_t { Value, Stop, TimedOut };

// The sources of the pump's select, in argument order; a passed context deadline is taken as a
// tick.
enum class PumpSource : std::size_t { TouchpadDone, Stop, Tick, Notification };

bool contains(const std::vector<crypto::Uuid>& list, const crypto::Uuid& uuid) {
  return std::find(list.begin(), list.end(), uuid) != list.end();
}

// The touch-pad service on a thread of its own beside the session's pump. Destroying it stops
// the service and waits for its thread, so requests still queued or in progress are answered by
// the closing of their reply channels before the client goes.
class TouchpadService {
 public:
  static Result<TouchpadService, TransportError> start(const sync::Context& ctx,
                                                       const MacBleClient& client,
                                                       sync::bounded::Receiver<TouchpadRequest> rx,
                                                       sync::Clock::duration limit);
  TouchpadService(TouchpadService&& other) noexcept
      : task_(std::exchange(other.task_, std::nullopt)),
        done_(std::move(other.done_)),
        task_clock_(other.task_clock_) {}
  TouchpadService& operator=(TouchpadService&&) = delete;
  ~TouchpadService() {
    if (!task_) return;
    task_->abort();
    (void)task_->join(sync::Context(task_clock_));
  }

  // Ready once the service completed (every sender gone) or stopped.
  const sync::oneshot::Receiver<Nothing>& done() const { return done_; }

 private:
  TouchpadService(sync::Task task, sync::oneshot::Receiver<Nothing> done, sync::Clock& clock)
      : task_(std::move(task)), done_(std::move(done)), task_clock_(clock) {}

  std::optional<sync::Task> task_;
  sync::oneshot::Receiver<Nothing> done_;
  sync::Clock& task_clock_;
};

std::optional<Result<Bytes, TransportError>> touchpad_operation(const MacBleClient& client,
                                                                const sync::Context& ctx,
                                                                std::optional<std::uint8_t> gain) {
  if (gain) {
    auto written = client.write_char(TOUCHPAD_GAIN_UUID, Bytes{*gain}, true).wait(ctx);
    if (!written) return std::nullopt;
    if (!*written) return Result<Bytes, TransportError>(fail(std::move(written->error())));
  }
  return client.read_char(TOUCHPAD_GAIN_UUID).wait(ctx);
}

Result<TouchpadService, TransportError> TouchpadService::start(
    const sync::Context& ctx, const MacBleClient& client,
    sync::bounded::Receiver<TouchpadRequest> rx, sync::Clock::duration limit) {
  auto [done_tx, done_rx] = sync::oneshot::channel<Nothing>();
  auto task = sync::Task::spawn(
      "kestrival-touchpad", ctx,
      [&client, rx = std::move(rx), done = std::move(done_tx),
       limit](const sync::Context& task_ctx) mutable {
        TouchpadOperation operation = [&client](const sync::Context& op_ctx,
                                                std::optional<std::uint8_t> gain) {
          return touchpad_operation(client, op_ctx, gain);
        };
        serve_touchpad_requests(task_ctx, rx, operation, limit);
        (void)std::move(done).send(Nothing{});
      });
  if (!task) {
    return fail(TransportError::bluetooth(
        fmt::format(texts::kTouchpadThreadFailed, task.error().message())));
  }
  return TouchpadService(std::move(*task), std::move(done_rx), ctx.clock());
}

class Session {
 public:
  Session(const sync::Context& ctx, const std::optional<std::string>& target, EventSink events,
          sync::watch::Receiver<bool> stop, const Timings& timings)
      : ctx_(ctx),
        target_(target),
        events_(std::move(events)),
        stop_(std::move(stop)),
        timings_(timings) {}

  Result<void, TransportError> run() {
    if (auto ready = set_up(); !ready) {
      if (ready.error().error) return fail(std::move(*ready.error().error));
      return {};
    }
    return pump();
  }

 private:
  Step<void> set_up();
  Step<void> find_and_connect();
  Step<void> check_format();
  Step<void> set_up_battery();
  Step<void> announce();
  // Under the audio route's lock: what the stream held before the route opened.
  void relay_backlog();
  Result<void, TransportError> pump();
  // Some(result) ends the pump.
  std::optional<Result<void, TransportError>> on_tick();
  std::optional<Result<void, TransportError>> on_item(BleStreamItem item);
  Result<void, TransportError> stop_path();

  template <class T>
  Step<T> raced(Pending<T> pending, Timings::duration limit, std::string_view timeout_text);
  enum class Waited { Ready, TimedOut, Stop };
  template <class R>
  Waited wait_or_stop(const R& receiver, Timings::duration limit);
  // After the stop signal reported: true when the flag reads true or its sender is gone.
  bool stop_requested();

  void send(TransportEvent event) { events_.send(std::move(event)); }
  void send_status(const Bytes& value) {
    if (auto status = protocol::status::MouseStatus::from_battery_level(value)) {
      send(event::Status{*status});
    }
  }

  const sync::Context& ctx_;
  const std::optional<std::string>& target_;
  EventSink events_;
  sync::watch::Receiver<bool> stop_;
  const Timings& timings_;

  // Destroyed in reverse order: the touch-pad service first, the client last.
  std::optional<MacBleClient> client_;
  std::optional<FoundDevice> found_;
  Bytes format_;
  std::vector<crypto::Uuid> characteristics_;
  bool battery_present_ = false;
  bool battery_notifications_ = false;
  std::optional<NotificationStream> stream_;
  // An end the backlog brought (the link lost before the route opened).
  std::optional<Result<void, TransportError>> backlog_end_;
  sync::Clock::time_point next_tick_{};
  std::optional<TouchpadService> touchpad_;
};

bool Session::stop_requested() {
  if (!stop_.changed(ctx_)) return true;  // sender gone: nobody can ever stop us otherwise
  return stop_.borrow();
}

template <class T>
Step<T> Session::raced(Pending<T> pending, Timings::duration limit, std::string_view timeout_text) {
  const sync::Deadline deadline{sync::add_saturating(ctx_.clock().now(), limit)};
  const auto picked = sync::select(ctx_, pending.receiver(), stop_, deadline);
  const auto which = picked ? StepSource{*picked} : StepSource::TimedOut;
  if (which == StepSource::Stop) return fail(Halt{});  // any change ends set-up, whatever the value
  if (which == StepSource::TimedOut) return halt_with(timeout_text);
  auto value = std::move(*pending.wait(ctx_));
  if (!value) return fail(Halt{std::move(value.error())});
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*value);
  }
}

template <class R>
Session::Waited Session::wait_or_stop(const R& receiver, Timings::duration limit) {
  const sync::Deadline deadline{sync::add_saturating(ctx_.clock().now(), limit)};
  for (;;) {
    const auto picked = sync::select(ctx_, receiver, stop_, deadline);
    switch (picked ? StepSource{*picked} : StepSource::TimedOut) {
      case StepSource::Value:
        return Waited::Ready;
      case StepSource::Stop:
        if (stop_requested()) return Waited::Stop;
        break;
      case StepSource::TimedOut:
        return Waited::TimedOut;
    }
  }
}

Step<void> Session::set_up() {
  auto started = MacBleClient::start(ctx_.clock(), timings_);
  if (!started) return fail(Halt{std::move(started.error())});
  client_.emplace(std::move(started->client));
  // The readiness wait is bounded (10 s, its own text), as in MacBleClient::spawn.
  if (auto ready = raced(std::move(started->ready), timings_.ready, kReadyTimeoutText); !ready) {
    return ready;
  }
  if (auto connected = find_and_connect(); !connected) return connected;
  if (auto format = check_format(); !format) return format;
  // Raced against the stop signal too, so that a stop is never held up by a silent mouse.
  if (auto subscribed = raced(client_->subscribe(AUDIO_STREAM_UUID), timings_.audio_subscribe,
                              texts::kAudioSubscribeTimeout);
      !subscribed) {
    return subscribed;
  }
  if (auto battery = set_up_battery(); !battery) return battery;
  return announce();
}

Step<void> Session::find_and_connect() {
  auto found =
      raced(client_->find_kestrival(target_, timings_.session_find), Timings::duration::max(), "");
  if (!found) return fail(std::move(found.error()));
  found_.emplace(std::move(*found));
  if (auto connected = raced(client_->connect(*found_), timings_.connect, texts::kConnectTimeout);
      !connected) {
    return connected;
  }
  auto discovered = raced(
      client_->discover_services({AUDIO_SERVICE_UUID, BATTERY_SERVICE_UUID, TOUCHPAD_SERVICE_UUID}),
      timings_.discover, texts::kDiscoverTimeout);
  if (!discovered) return fail(std::move(discovered.error()));
  characteristics_ = std::move(*discovered);
  return {};
}

Step<void> Session::check_format() {
  if (!contains(characteristics_, AUDIO_INFO_UUID)) {
    return fail(Halt{TransportError::protocol_mismatch(std::string(texts::kNoAudioInfo))});
  }
  if (!contains(characteristics_, AUDIO_STREAM_UUID)) {
    return fail(Halt{TransportError::protocol_mismatch(std::string(texts::kNoAudioStream))});
  }
  battery_present_ = contains(characteristics_, BATTERY_LEVEL_UUID);
  // Raced against the stop signal, like the steps before it: a stop ends set-up at once.
  auto format =
      raced(client_->read_char(AUDIO_INFO_UUID), timings_.format_read, texts::kFormatReadTimeout);
  if (!format) return fail(std::move(format.error()));
  format_ = std::move(*format);
  if (!std::equal(format_.begin(), format_.end(), kSupportedAudioFormatBytes.begin(),
                  kSupportedAudioFormatBytes.end())) {
    return fail(Halt{TransportError::protocol_mismatch(format_mismatch_text(format_))});
  }
  return {};
}

// Failures and time-outs of the battery are ignored; only a stop ends the session here.
Step<void> Session::set_up_battery() {
  if (!battery_present_) return {};
  // Both raced against the stop signal, as every set-up step is: a stop never waits on them.
  auto level = raced(client_->read_char(BATTERY_LEVEL_UUID), timings_.battery_read, "");
  if (!level && !level.error().error) return fail(Halt{});
  if (level) send_status(*level);
  auto subscribed = raced(client_->subscribe(BATTERY_LEVEL_UUID), timings_.battery_subscribe, "");
  if (!subscribed && !subscribed.error().error) return fail(Halt{});
  battery_notifications_ = subscribed.has_value();
  return {};
}

Step<void> Session::announce() {
  auto [requests_tx, requests_rx] =
      sync::bounded::channel<TouchpadRequest>(kTouchpadRequestCapacity);
  ConnectedDeviceInfo info{
      .name = found_->name,
      .address = crypto::format_hyphenated(found_->id),
      .transport = ActiveTransport::Ble,
      .supports_touchpad_gain = contains(characteristics_, TOUCHPAD_GAIN_UUID)};
  send(event::Connected{std::move(info), std::move(requests_tx)});
  send(event::Log{LogLevel::Success, std::string(texts::kReady)});
  stream_ = client_->take_notifications();
  if (!stream_) return halt_with(texts::kNoNotificationStream);
  auto service = TouchpadService::start(ctx_, *client_, std::move(requests_rx), timings_.touchpad);
  if (!service) return fail(Halt{std::move(service.error())});
  touchpad_.emplace(std::move(*service));
  // Audio skips this thread from here on: a packet waits neither for its wake-up nor behind a
  // link check. Packets that came during set-up are on the stream and go first.
  client_->open_audio_route(events_, [this] { relay_backlog(); });
  next_tick_ = sync::add_saturating(ctx_.clock().now(), timings_.link_check);
  return {};
}

void Session::relay_backlog() {
  while (!backlog_end_) {
    auto item = stream_->receiver.try_recv();
    if (!item) return;
    backlog_end_ = on_item(std::move(*item));
  }
}

Result<void, TransportError> Session::pump() {
  if (backlog_end_) return std::move(*backlog_end_);
  for (;;) {
    const auto picked =
        sync::select(ctx_, touchpad_->done(), stop_, sync::Deadline{next_tick_}, stream_->receiver);
    std::optional<Result<void, TransportError>> end;
    switch (picked ? PumpSource{*picked} : PumpSource::Tick) {
      case PumpSource::TouchpadDone:
        return stop_path();
      case PumpSource::Stop:
        if (stop_requested()) return stop_path();
        break;
      case PumpSource::Tick:
        end = on_tick();
        break;
      case PumpSource::Notification: {
        auto item = stream_->receiver.try_recv();
        if (!item)
          return fail(TransportError::bluetooth(std::string(texts::kNotificationStreamClosed)));
        end = on_item(std::move(*item));
        break;
      }
    }
    if (end) return std::move(*end);
  }
}

std::optional<Result<void, TransportError>> Session::on_tick() {
  next_tick_ = sync::add_saturating(next_tick_, timings_.link_check);
  if (battery_present_ && !battery_notifications_) {
    auto level = client_->read_char(BATTERY_LEVEL_UUID);
    const auto waited = wait_or_stop(level.receiver(), timings_.periodic_battery_read);
    if (waited == Waited::Stop) return stop_path();
    if (waited == Waited::Ready) {
      if (auto value = *level.wait(ctx_)) send_status(*value);
    }
  }
  auto connected = client_->ask_connected();
  if (wait_or_stop(connected, Timings::duration::max()) == Waited::Stop) return stop_path();
  if (!connected.recv(ctx_).value_or(false)) {
    return Result<void, TransportError>(
        fail(TransportError::bluetooth(std::string(texts::kLinkLost))));
  }
  return std::nullopt;
}

std::optional<Result<void, TransportError>> Session::on_item(BleStreamItem item) {
  if (auto* lost = std::get_if<stream_item::Disconnected>(&item)) {
    return Result<void, TransportError>(fail(TransportError::bluetooth(std::move(lost->text))));
  }
  auto& value = std::get<stream_item::Value>(item);
  if (value.characteristic == AUDIO_STREAM_UUID) {
    send(event::AudioPacket{std::move(value.data)});
  } else if (value.characteristic == BATTERY_LEVEL_UUID) {
    send_status(value.data);
  }
  return std::nullopt;
}

Result<void, TransportError> Session::stop_path() {
  client_->close_audio_route();  // nothing reaches the events after a stop
  client_->unsubscribe(ctx_, AUDIO_STREAM_UUID);
  client_->disconnect(ctx_);
  return {};
}

}  // namespace

std::string format_mismatch_text(const std::vector<std::uint8_t>& value) {
  std::string text(texts::kFormatMismatch);
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0) text += ", ";
    text += fmt::format("{:02x}", value[i]);
  }
  text += "]";
  return text;
}

Result<void, TransportError> run_ble_session(const sync::Context& ctx,
                                             const std::optional<std::string>& target,
                                             EventSink events, sync::watch::Receiver<bool> stop,
                                             const Timings& timings) {
  return Session(ctx, target, std::move(events), std::move(stop), timings).run();
}

}  // namespace kestrival::transport::ble_macos
