#include "kestrival/shell/window_request.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <optional>

#include "kestrival/base/log.hpp"
#include "kestrival/base/sync/watch.hpp"
#include "kestrival/base/unix_server.hpp"
#include "kestrival/shell/process_signals.hpp"
#include "kestrival/shell/window_sync.hpp"
#include "log_targets.hpp"
#include "sockets/local_socket.hpp"

namespace kestrival::shell {

namespace {

constexpr std::string_view show_request = "show";
constexpr std::size_t max_request = 64;
// A peer's whole request line must come within this; its answer must be taken within it too.
constexpr int request_within_ms = 1000;

Result<sockaddr_un, std::string> address_of(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket.native().size() >= sizeof address.sun_path)
    return fail(fmt::format("socket path too long: {}", socket.native()));
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  return address;
}

// Why no socket can ever be at `socket`, its folder taking none (a file system without sockets),
// or none when one can: a socket is bound beside it for a moment and removed.
std::optional<std::string> no_socket_possible(const std::filesystem::path& socket) {
  const auto folder = socket.parent_path();
  const auto probe = folder / fmt::format(".p{}", ::getpid());  // never longer than the socket's
  const auto address = address_of(probe);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!address || fd < 0) return std::nullopt;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
  const int error_number = errno;
  ::close(fd);
  if (bound) (void)::unlink(probe.c_str());
  // A folder that is gone may come back with the next client.
  if (bound || error_number == EADDRINUSE || error_number == ENOENT) return std::nullopt;
  return fmt::format("{} takes no sockets: {}", folder.native(), std::strerror(error_number));
}

// The main loop has ended: what is posted to it is dropped.
constexpr std::string_view client_quitting = "the client is quitting";

struct LineRead {
  std::optional<std::string> line;  // none when the peer closed, sent too much or took too long
  bool interrupted = false;
  bool closed = false;  // the peer hung up before a whole line
};

// Reads up to the first line feed, for at most `limit_ms` in all, or until `interrupt_fd` (when
// not -1) is readable.
LineRead read_line(int fd, int limit_ms, int interrupt_fd = -1) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd fds[] = {{fd, POLLIN, 0}, {interrupt_fd, POLLIN, 0}};
    const int ready = left.count() > 0 ? ::poll(fds, 2, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    if (fds[1].revents != 0) return {.line = std::nullopt, .interrupted = true};
    char chunk[max_request];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {.line = std::nullopt, .interrupted = false, .closed = true};
    line.append(chunk, static_cast<std::size_t>(got));
    if (line.size() > max_request) return {};
  }
  line.resize(line.find('\n'));
  return {.line = std::move(line), .interrupted = false};
}

}  // namespace

std::filesystem::path window_socket_path() {
  return data_socket_path(window_socket_name);
}

// What the client is doing, as its requests are answered: starting (none yet), running (how to
// bring its window forward) or quitting.
struct Phase {
  std::shared_ptr<const WindowRequestServer::BringForward> bring_forward;
  bool quitting = false;
};

struct WindowRequestServer::Impl {
  sync::watch::Sender<Phase> phase;
  std::unique_ptr<UnixServer> server;
};

namespace {

// The answer to "show": a request during the start waits for the client's next phase. An exit
// signal counts from its handler on, in every mode: the client goes, and the start that asked
// must wait for its end rather than give up.
std::string answer_show(sync::watch::Receiver<Phase>& phase, const sync::Context& ctx) {
  for (Phase now = phase.borrow_and_update();; now = phase.borrow_and_update()) {
    if (now.quitting || exit_signal_arrived()) return "quitting";
    if (now.bring_forward) {
      const auto brought = (*now.bring_forward)();
      if (brought) return "ok";
      return brought.error() == client_quitting ? "quitting" : "error: " + brought.error();
    }
    if (!phase.changed(ctx)) return "error: the client ended during its start";
  }
}

void answer(int fd, sync::watch::Receiver<Phase>& phase, const sync::Context& ctx) {
  const timeval send_limit{0, request_within_ms * 1000};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  const auto request = read_line(fd, request_within_ms).line;
  if (!request) return;
  const std::string reply =
      (*request == show_request ? answer_show(phase, ctx) : "error: unknown request") + "\n";
  (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

}  // namespace

Result<std::unique_ptr<WindowRequestServer>, std::string> WindowRequestServer::start(
    const std::filesystem::path& socket) {
  auto [phase, phase_rx] = sync::watch::channel<Phase>(Phase{});
  // One request at a time, on the server's thread: each waits at most for its line, the
  // client's start and its window; the stop ends the wait for the start.
  auto server = UnixServer::start(
      "window-requests", socket, SocketFolder::Private,
      {.accept_failed =
           [](int error_number, std::chrono::milliseconds pause) {
             log::warn(log_targets::app, "window requests: accept failed: {}; retrying in {} ms",
                       std::strerror(error_number), pause.count());
           },
       .refused = {},
       .connected =
           [phase_rx = std::move(phase_rx)](Fd connection, const sync::Context& ctx) mutable {
             answer(connection.get(), phase_rx, ctx);
           }});
  if (!server) return fail(std::move(server.error()));
  auto impl = std::make_unique<Impl>(Impl{std::move(phase), std::move(*server)});
  return std::unique_ptr<WindowRequestServer>(new WindowRequestServer(std::move(impl)));
}

void WindowRequestServer::running(BringForward bring_forward) {
  (void)impl_->phase.send(
      Phase{std::make_shared<const BringForward>(std::move(bring_forward)), false});
}

void WindowRequestServer::quitting() {
  (void)impl_->phase.send(Phase{nullptr, true});
}

WindowRequestServer::WindowRequestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WindowRequestServer::~WindowRequestServer() {
  impl_->server.reset();  // before the phase's sender: a waiting request ends as stopped
}

Result<void, std::string> bring_main_window_forward(Host& host, std::chrono::milliseconds limit) {
  // Asked for its end already (a signal, the tray) but not yet past its loop: a window brought
  // forward now would go with the client, and the start that asked would leave none running.
  // The signal counts from its handler on, before its watcher has made the request.
  if (host.exit_requested_at() || exit_signal_arrived()) return fail(std::string(client_quitting));
  if (!host.windows().exists(main_window)) return fail(std::string("there is no main window"));
  auto done = std::make_shared<std::promise<void>>();
  auto shown = done->get_future();
  // Urgent: the window comes within the bound even while the loop is busy drawing.
  if (!host.main_thread().post_urgent([&host, done] {
        show_main_window(host);
        done->set_value();
      }))
    return fail(std::string(client_quitting));
  try {
    if (shown.wait_for(limit) != std::future_status::ready)
      return fail(fmt::format("its window did not come within {} ms", limit.count()));
    shown.get();
  } catch (const std::future_error&) {
    return fail(std::string(client_quitting));  // dropped, unrun, with the loop
  }
  return {};
}

Result<void, AskError> ask_to_bring_forward(const std::filesystem::path& socket,
                                            std::chrono::milliseconds limit, int interrupt_fd) {
  using Kind = AskError::Kind;
  const auto failed = [](Kind kind, std::string text) {
    return fail(AskError{kind, std::move(text)});
  };
  // Nothing at the socket's place, or no socket there: for now, or for good where the folder
  // takes none.
  const auto unreachable = [&](std::string text) {
    if (auto never = no_socket_possible(socket)) return failed(Kind::Unusable, std::move(*never));
    return failed(Kind::Unreachable, std::move(text));
  };
  auto address = address_of(socket);
  if (!address) return failed(Kind::Unusable, std::move(address.error()));
  // The connect would follow a link: one there could lead to another folder's client. The
  // folder is owner-only, so what is checked here is what the connect meets.
  if (struct stat st{}; ::lstat(socket.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode))
    return unreachable(fmt::format("{} is not a socket", socket.native()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed(Kind::Unreachable, os_error("socket"));
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close{fd};
  // The send time-out also bounds a connect that waits for room in the server's queue.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  const timeval send_within{static_cast<time_t>(seconds.count()),
                            static_cast<suseconds_t>((limit - seconds).count() * 1000)};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_within, sizeof send_within);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return unreachable(os_error(fmt::format("cannot reach {}", socket.native())));
  const std::string request = std::string(show_request) + "\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return failed(Kind::Unreachable, os_error(fmt::format("cannot ask {}", socket.native())));
  const auto read = read_line(fd, static_cast<int>(limit.count()), interrupt_fd);
  if (read.interrupted)
    return failed(Kind::Interrupted, fmt::format("stopped waiting for {}", socket.native()));
  // A client whose server went while the request waited in its queue is at the end of its
  // quit (or gone): its lock is about to be free, as when its socket cannot be reached.
  if (read.closed)
    return failed(Kind::Unreachable, fmt::format("{} closed without an answer", socket.native()));
  if (!read.line)
    return failed(Kind::NoAnswer,
                  fmt::format("no answer from {} within {} ms", socket.native(), limit.count()));
  if (*read.line == "quitting")
    return failed(Kind::Quitting, fmt::format("the client of {} is quitting", socket.native()));
  if (*read.line != "ok") return failed(Kind::Refused, *read.line);
  return {};
}

}  // namespace kestrival::shell
