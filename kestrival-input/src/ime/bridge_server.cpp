// The bridge's server, connection and writer tasks.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "ime/bridge_state.hpp"
#include "ime/log_target.hpp"
#include "ime/unix_socket.hpp"
#include "kestrival/base/fs.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/base/sync/wait.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/base/unix_server.hpp"
#include "kestrival/input/ime/wire.hpp"

namespace kestrival::input::ime::detail {
namespace {

constexpr std::size_t kReadChunkBytes = 8192;

using Socket = std::shared_ptr<const Fd>;

// Step 2 of a new connection: it becomes the current one and hears of the open session. The
// server task calls it as it accepts, so connections become current in the order they came.
void attach(BridgeState& s, std::uint64_t n, LineOut lines) {
  std::lock_guard lock(s.inner_mutex);
  s.inner.connection_id = n;
  // Through the writer, which starts once the connection is counted and logged.
  if (s.inner.open_session) {
    const OpenSession& open = *s.inner.open_session;
    lines.queue(session_start_line(open.session));
    if (!open.text.empty()) lines.queue(partial_line(open.session, open.text));
  }
  // Replacing the sender closes the older connection's queue: its writer ends, it hears no more.
  s.inner.line_out = std::move(lines);
  s.connected.store(true);
}

// The end of connection n: only the current connection's end changes the bridge.
void detach(BridgeState& s, std::uint64_t n) {
  std::lock_guard lock(s.inner_mutex);
  if (s.inner.connection_id == n) {
    s.connected.store(false);
    s.active.store(false);
    s.inner.line_out.reset();
    if (auto commit = std::exchange(s.inner.pending_commit, std::nullopt)) {
      (void)std::move(commit->reply).send(false);
    }
    if (auto cancel = std::exchange(s.inner.pending_cancel, std::nullopt)) {
      (void)std::move(cancel->reply).send(std::monostate{});
    }
  }
  log::debug(kLogTarget, "KestrivalIME.app disconnected (conn #{})", n);
}

void on_active(BridgeState& s, std::uint64_t n, bool active) {
  {
    std::lock_guard lock(s.inner_mutex);
    if (s.inner.connection_id != n) return;
  }
  s.active.store(active);
  if (active) s.ready.send(std::monostate{});
}

void on_committed(BridgeState& s, std::uint64_t session, bool ok) {
  std::lock_guard lock(s.inner_mutex);
  if (auto commit = std::exchange(s.inner.pending_commit, std::nullopt)) {
    (void)std::move(commit->reply).send(commit->session == session && ok);
  }
}

void on_cancelled(BridgeState& s, std::uint64_t session) {
  std::lock_guard lock(s.inner_mutex);
  auto& pending = s.inner.pending_cancel;
  if (pending && pending->session == session) {
    (void)std::move(pending->reply).send(std::monostate{});
    pending.reset();
  }
}

// False when the line ends the connection (it is not UTF-8). Malformed lines are skipped
// quietly: their text is never logged.
bool handle_line(BridgeState& s, std::uint64_t n, const std::string& line) {
  if (!text::is_valid_utf8(line)) return false;
  auto message = parse_ime_line(line);
  if (!message) return true;
  switch (message->kind) {
    case ImeMessage::Kind::Active:
      on_active(s, n, message->active);
      break;
    case ImeMessage::Kind::Committed:
      on_committed(s, message->session, message->ok);
      break;
    case ImeMessage::Kind::Cancelled:
      on_cancelled(s, message->session);
      break;
  }
  return true;
}

// Handles every whole line buffered; false when the connection must end.
bool drain(BridgeState& s, std::uint64_t n, LineFramer& framer) {
  std::string line;
  for (;;) {
    switch (framer.next(line)) {
      case LineFramer::Status::Line:
        if (!handle_line(s, n, line)) return false;
        break;
      case LineFramer::Status::NeedMore:
        return true;
      case LineFramer::Status::TooLong:
        log::warn(kLogTarget, "IME IPC line exceeded 64 KB limit; closing conn #{}", n);
        return false;
    }
  }
}

// Reads until the end of the stream, a read error or a line that ends the connection. The
// receive blocks on the socket alone, so a connection costs no descriptor beyond its own; the
// writer shuts the socket down when the bridge stops, which ends the receive.
void read_lines(BridgeState& s, std::uint64_t n, int fd) {
  LineFramer framer;
  char chunk[kReadChunkBytes];
  for (;;) {
    if (!drain(s, n, framer)) return;
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got > 0) {
      framer.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
    } else if (got == 0) {
      if (auto rest = framer.take_rest()) (void)handle_line(s, n, *rest);
      return;
    } else if (errno != EINTR) {
      return;
    }
  }
}

// Returns once the queue is closed (a newer connection took over) or the socket is broken. A
// broken socket leaves the backlog up, so the senders hand every later line here, unwritten.
void write_lines(const Fd& socket, sync::mpsc::Receiver<std::string>& lines,
                 std::atomic<std::size_t>& backlog, const sync::Context& ctx) {
  for (;;) {
    auto line = lines.recv(ctx);
    if (!line) return;
    if (!send_all(socket.get(), *line)) return;
    backlog.fetch_sub(1);
  }
}

// The writer's task: writes the queued lines, then stays until it is stopped, since its stop is
// what wakes the reader: it shuts the socket down on its way out.
void run_writer(const Fd& socket, sync::mpsc::Receiver<std::string>& lines,
                std::atomic<std::size_t>& backlog, const sync::Context& ctx) {
  try {
    write_lines(socket, lines, backlog, ctx);
    (void)sync::sleep_until(ctx, sync::Clock::never());
  } catch (const sync::Cancelled&) {
    shut_down(socket.get());
    throw;
  }
}

// Stops the writer and shuts the socket down on every way out of a connection task, also when
// the bridge is stopped: a writer blocked on a peer that reads nothing returns at once.
struct ConnectionEnd {
  const Socket& socket;
  std::optional<sync::Task>& writer;
  ~ConnectionEnd() {
    if (writer) writer->abort();
    shut_down(socket->get());
  }
};

// Connection n, already attached: its queue of lines is `lines_rx`.
void run_connection(const std::shared_ptr<BridgeState>& state, const sync::Context& ctx,
                    std::uint64_t n, const Socket& socket,
                    sync::mpsc::Receiver<std::string> lines_rx,
                    std::shared_ptr<std::atomic<std::size_t>> backlog) {
  BridgeState& s = *state;
  log::info(kLogTarget, "KestrivalIME.app connected to IPC bridge (conn #{})", n);
  {
    std::optional<sync::Task> writer;
    ConnectionEnd end{socket, writer};
    auto spawned = sync::Task::spawn(
        "ime-write-" + std::to_string(n), ctx,
        [socket, rx = std::move(lines_rx), backlog](const sync::Context& writer_ctx) mutable {
          run_writer(*socket, rx, *backlog, writer_ctx);
        });
    if (spawned) {
      writer.emplace(std::move(*spawned));
      read_lines(s, n, socket->get());
    } else {
      log::warn(kLogTarget, "IME task ime-write-{} could not start: {}", n,
                spawned.error().message());
    }
  }
  detach(s, n);
}

void spawn_connection(const std::shared_ptr<BridgeState>& state, const sync::Context& ctx,
                      std::uint64_t n, Fd connection) {
  auto socket = std::make_shared<const Fd>(std::move(connection));
  auto [lines_tx, lines_rx] = sync::mpsc::channel<std::string>();
  auto backlog = std::make_shared<std::atomic<std::size_t>>(0);
  attach(*state, n, LineOut(socket, std::move(lines_tx), backlog));
  auto task = sync::Task::spawn(
      "ime-conn-" + std::to_string(n), ctx,
      [state, n, socket, rx = std::move(lines_rx), backlog](const sync::Context& task_ctx) mutable {
        run_connection(state, task_ctx, n, socket, std::move(rx), std::move(backlog));
      });
  if (!task) {
    log::warn(kLogTarget, "IME task ime-conn-{} could not start: {}", n, task.error().message());
    detach(*state, n);
    return;
  }
  keep_task(*state, std::move(*task));
}

}  // namespace

void LineOut::send(std::string line) {
  line.push_back('\n');
  std::size_t written = 0;
  if (backlog_->load() == 0) {
    written = send_now(socket_->get(), line);
    if (written == line.size()) return;
  }
  backlog_->fetch_add(1);
  (void)writer_.send(line.substr(written));
}

void LineOut::queue(std::string line) {
  line.push_back('\n');
  backlog_->fetch_add(1);
  (void)writer_.send(std::move(line));
}

void run_server(const std::shared_ptr<BridgeState>& state, const sync::Context& ctx) {
  const std::filesystem::path& path = state->socket.path;
  auto listener = UnixListener::open(
      path, state->socket.app_folder ? SocketFolder::Private : SocketFolder::Named);
  if (!listener) {
    log::warn(kLogTarget, "failed to bind IME IPC socket {}: {}", path.string(), listener.error());
    return;
  }
  log::info(kLogTarget, "IME IPC server listening at {}", path.string());
  std::uint64_t accepted_count = 0;
  serve(ctx, *listener,
        {.accept_failed =
             [](int error_number, std::chrono::milliseconds pause) {
               log::warn(kLogTarget, "IME IPC accept error: {}",
                         fs::display(fs::os_error(error_number)));
               log::debug(kLogTarget, "IME IPC accept: retrying in {} ms", pause.count());
             },
         // Another user's process is closed before it is counted or hears anything of a session.
         .refused =
             [](std::optional<uid_t> uid) {
               log::warn(kLogTarget, "IME IPC connection refused: peer uid {} is not this user",
                         uid ? std::to_string(*uid) : std::string("unknown"));
             },
         .connected =
             [&](Fd connection, const sync::Context& serving) {
               spawn_connection(state, serving, ++accepted_count, std::move(connection));
             }});
}

}  // namespace kestrival::input::ime::detail
