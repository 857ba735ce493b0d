#include "kestrival/transport/transport_loop.hpp"

#include "kestrival/base/log.hpp"
#include "kestrival/base/sync/select.hpp"
#include "kestrival/transport/ble_macos/session.hpp"
#include "log_target.hpp"

namespace kestrival::transport {
namespace {

// True when the pause ran out; false when the stop signal changed or its sender went.
bool pause(const sync::Context& ctx, const sync::watch::Receiver<bool>& stop,
           Timings::duration length) {
  enum class Source : std::size_t { Stop, PauseOver };
  const sync::Deadline until{sync::add_saturating(ctx.clock().now(), length)};
  const auto picked = sync::select(ctx, stop, until);
  return !picked || Source{*picked} == Source::PauseOver;
}

}  // namespace

void run_transport_loop(const sync::Context& ctx, std::optional<std::string> target,
                        EventSink events, sync::watch::Receiver<bool> stop,
                        const Timings& timings) {
  while (!stop.borrow_and_update()) {
    events.send(event::Connecting{std::string(kConnectingText)});
    auto ended = ble_macos::run_ble_session(ctx, target, events, stop, timings);
    // Marked seen as the session ends: a change it already answered (one to false during its
    // set-up) must not end the pause; one that comes from here on still does.
    const bool stopped = stop.borrow_and_update();
    if (!ended) {
      const auto text = to_string(ended.error());
      log::log(log::Level::Warn, kLogTarget, "BLE session ended: {}", text);
      events.send(event::Disconnected{text});
    }
    if (stopped) break;
    if (!pause(ctx, stop, timings.retry_pause)) break;
  }
  log::write(log::Level::Info, kLogTarget, "transport loop stopped");
}

}  // namespace kestrival::transport
