// The state every copy of an ImeBridge and every bridge task shares.
//
// Lock rule: `inner_mutex` guards `inner` and is held only to read or change it and to send
// lines (which never blocks: see LineOut); no wait, blocking call or input-source call happens
// under it. `system_mutex` guards `system` alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "kestrival/base/sync/mpsc.hpp"
#include "kestrival/base/sync/oneshot.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/base/sync/watch.hpp"
#include "kestrival/base/unix_server.hpp"
#include "kestrival/input/ime/bridge.hpp"

namespace kestrival::input::ime::detail {

struct PendingCommit {
  std::uint64_t session = 0;
  sync::oneshot::Sender<bool> reply;  // whether the input method confirmed this session
};

struct PendingCancel {
  std::uint64_t session = 0;
  sync::oneshot::Sender<std::monostate> reply;
};

using Fd = kestrival::Fd;

// The lines to one connection, in order. A line goes straight to the socket from the sending
// thread, without blocking, while nothing handed to the connection's writer task is still
// unwritten; the rest of it, and every line after it until the writer has caught up, goes to the
// writer, which blocks while the peer's buffer is full. A line costs no thread hop then.
class LineOut {
 public:
  LineOut(std::shared_ptr<const Fd> socket, sync::mpsc::Sender<std::string> writer,
          std::shared_ptr<std::atomic<std::size_t>> backlog)
      : socket_(std::move(socket)), writer_(std::move(writer)), backlog_(std::move(backlog)) {}

  // Sends `line` with its line feed. Called under inner_mutex only, so that lines of two
  // senders cannot interleave.
  void send(std::string line);
  // Hands `line` with its line feed to the writer, behind whatever it has.
  void queue(std::string line);

 private:
  std::shared_ptr<const Fd> socket_;
  sync::mpsc::Sender<std::string> writer_;
  // Lines handed to the writer and not yet written whole; the writer counts them down.
  std::shared_ptr<std::atomic<std::size_t>> backlog_;
};

struct OpenSession {
  std::uint64_t session = 0;
  std::string text;  // the latest partial text
};

struct BridgeInner {
  std::optional<PendingCommit> pending_commit;  // the waiter of the last commit sent
  std::optional<PendingCancel> pending_cancel;  // the waiter of the last cancel sent
  std::optional<std::string> restore_source_id;
  std::optional<OpenSession> open_session;
  std::uint64_t connection_id = 0;  // of the current connection; 0 before the first
  std::optional<LineOut> line_out;  // to the current connection
};

struct SystemState {
  bool installed = false;
  bool registered = false;
  bool enabled = false;
};

struct BridgeState {
  BridgeState(const sync::Context& lifetime, ImeBridge::Deps deps)
      : ctx(lifetime),
        sources(std::move(deps.sources)),
        pool(deps.pool),
        socket(std::move(deps.socket)),
        timings(deps.timings) {}

  const sync::Context ctx;  // the bridge's lifetime: also bounds the main-thread waits
  // Kept by every blocking job through the state it holds: a job may run after its caller gave
  // up waiting and after the bridge's owner let go of it.
  const std::shared_ptr<const ImeInputSources> sources;
  sync::BlockingPool& pool;
  const SocketLocation socket;
  const Timings timings;

  std::mutex inner_mutex;
  BridgeInner inner;

  std::atomic<bool> connected{false};
  std::atomic<bool> active{false};
  // Raised when the current connection reports itself active: only receivers subscribed
  // before a raise see it; a raise nobody waits for leaves nothing behind for later waiters.
  sync::watch::Sender<std::monostate> ready{sync::watch::channel(std::monostate{}).first};

  mutable std::shared_mutex system_mutex;
  SystemState system;

  // The bridge's threads, joined by stop(): they use the pool and the clock, which the bridge
  // does not own. Finished ones are dropped as new ones are kept.
  std::mutex tasks_mutex;
  std::vector<sync::Task> tasks;
  bool stopped = false;  // under tasks_mutex: a task kept after stop() is aborted at once
};

// Keeps `task` for stop() to join.
void keep_task(BridgeState& s, sync::Task task);

// The server task: binds, then accepts connections until ctx is stopped.
void run_server(const std::shared_ptr<BridgeState>& state, const sync::Context& ctx);

}  // namespace kestrival::input::ime::detail
