// ImeBridge: the Unix-domain socket server the companion input method connects to, and the
// dictation session it is told about (see wire.hpp for the lines).
//
//   ime::ImeBridge bridge = ime::ImeBridge::start(ctx, {sources, *pool, ime::ime_socket_path()});
//   if (bridge.begin_session(ctx, 7)) {            // input method selected, session announced
//     bridge.update_partial(7, "ab");              // shown in place at the cursor
//     bool confirmed = bridge.commit_and_restore(ctx, 7, "abc");  // false: deliver otherwise
//   }
//
// One connection is current at a time: the newest accepted one gets every line; an older one
// stays open until its peer closes it and its "committed"/"cancelled" answers still count. The
// open session (and its latest partial text) survives disconnections and is announced again to
// the next connection. A peer whose user id is not this process's is closed at once. Lines are
// never logged.
//
// Threads: a server task, one reading task and one writing task per connection, all ending when
// the Context given to start is stopped. A line is written by the calling thread itself while
// the peer takes it at once; the writing task writes only what the peer could not take yet, in
// order. Every member may be called from any thread; the session
// operations block for at most the Timings' limits (plus the main thread's input-source calls)
// and hold no lock while they wait. The pool must outlive those tasks. The sources are shared:
// a blocking job that uses them keeps them, so a caller whose wait was cut short (a stopped
// context) may let go of the bridge while its job still runs or waits in the pool's queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestrival/base/sync/blocking_pool.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/input/ime/input_sources.hpp"
#include "kestrival/input/ime/socket_path.hpp"
#include "kestrival/input/ime/status.hpp"

namespace kestrival::input::ime {

struct Timings {
  using duration = sync::Clock::duration;
  // begin_session waits this long for the input method to report itself active.
  duration session_start = std::chrono::milliseconds(350);
  // commit_and_restore and cancel_and_restore wait this long for the answer.
  duration commit_ack = std::chrono::milliseconds(800);
  duration cancel_ack = std::chrono::milliseconds(150);
  // Between a commit's answer and selecting the saved input source again.
  duration restore_pause = std::chrono::milliseconds(25);
};

namespace detail {
struct BridgeState;
}

class ImeBridge {
 public:
  struct Deps {
    std::shared_ptr<const ImeInputSources> sources;  // not null
    sync::BlockingPool& pool;                        // runs the input-source calls
    SocketLocation socket;
    Timings timings = {};
  };

  // Starts the refresh of the system state and the server; waits for neither. A socket that
  // cannot be bound leaves the bridge without server for good (logged); it then never connects
  // and every commit returns false at once.
  [[nodiscard]] static ImeBridge start(const sync::Context& ctx, Deps deps);

  // Copies share one bridge.
  ImeBridge(const ImeBridge&) = default;
  ImeBridge& operator=(const ImeBridge&) = default;

  // The system state of the last refresh with the connection flags; never waits.
  [[nodiscard]] ImeStatus status() const;
  // Re-reads installed, registered and enabled (on the blocking pool) and returns status().
  ImeStatus refresh_system_status(const sync::Context& ctx) const;

  // Selects the input method unless it already is (saving the source to select again), opens
  // the session and announces it, then waits up to Timings::session_start for the input method
  // to be active. False only when the input method could not be selected: nothing changed then.
  [[nodiscard]] bool begin_session(const sync::Context& ctx, std::uint64_t session) const;
  // Replaces the open session's text (whatever its number) and sends it; never waits.
  void update_partial(std::uint64_t session, std::string text) const;
  // Ends the session and sends the final text; true only when the input method confirmed this
  // session within Timings::commit_ack. Then selects the saved input source again. `sent`, when
  // given, runs once the text is on its way to a connected input method, before the wait for its
  // answer: work that must not delay the text can start there.
  [[nodiscard]] bool commit_and_restore(const sync::Context& ctx, std::uint64_t session,
                                        std::string text,
                                        const std::function<void()>& sent = {}) const;
  // Ends the session, gives the input method Timings::cancel_ack to answer, then selects the
  // saved input source again.
  void cancel_and_restore(const sync::Context& ctx, std::uint64_t session) const;

  // Ends the bridge's threads (the server, its connections, the refresh) and waits for them
  // with ctx: they use the pool and the clock, which must outlive them. For good:
  // the bridge serves no input method any more. Any copy; more than once is harmless.
  void stop(const sync::Context& ctx) const;

 private:
  explicit ImeBridge(std::shared_ptr<detail::BridgeState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::BridgeState> state_;
};

}  // namespace kestrival::input::ime
