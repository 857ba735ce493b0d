/*
 * Lets one process ask another over a Unix socket to bring its main window forward. The asking
 * side connects, sends `show` as a line and reads one line back. The serving side reads that line
 * on its server's thread, runs the callback it was started with and answers `ok` or `error: ` with
 * a reason. Both sides read through `read_line`, so a message without a line feed is never
 * accepted. `bring_main_window_forward` does the window work itself by posting it to the host's
 * main thread and waiting for it.
 */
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

#include "kestrival/base/log.hpp"
#include "kestrival/base/unix_server.hpp"
#include "kestrival/shell/window_sync.hpp"
#include "lib/local_socket.hpp"
#include "lib/log_targets.hpp"

namespace kestrival::shell {

namespace {

constexpr std::string_view show_request = "show";
constexpr std::size_t max_request = 64;
// A peer's whole request line must come within this; its answer must be taken within it too.
constexpr int request_within_ms = 1000;

// The path must leave room for a closing NUL, so one that just fills `sun_path` is refused too.
// The address starts zeroed and the copy stops one byte short, which keeps that NUL in place.
Result<sockaddr_un, std::string> address_of(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket.native().size() >= sizeof address.sun_path)
    return fail(fmt::format("socket path too long: {}", socket.native()));
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  return address;
}

// Reads up to the first line feed, for at most `limit_ms` in all; none when the peer closed,
// sent too much or took too long.
std::optional<std::string> read_line(int fd, int limit_ms) {
  // The deadline is fixed once and each poll gets only what is left of it, so a peer sending
  // single bytes cannot stretch the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
    // A signal only interrupts the wait; the next round works out the remaining time afresh.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[max_request];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return std::nullopt;
    line.append(chunk, static_cast<std::size_t>(got));
    // Counts everything received, line feed included: 64 bytes pass and 65 do not, even if the
    // line feed came early. As a chunk is at most 64 bytes too, `line` never grows past 128.
    if (line.size() > max_request) return std::nullopt;
  }
  // The loop ends only once a line feed is there, so the search succeeds. Whatever followed it is
  // dropped: "show\nmore" gives "show".
  line.resize(line.find('\n'));
  return line;
}

}  // namespace

std::filesystem::path window_socket_path() {
  return data_socket_path(window_socket_name);
}

// Keeps `UnixServer` out of the class's own definition; the server lives exactly as long as this
// does.
struct WindowRequestServer::Impl {
  std::unique_ptr<UnixServer> server;
};

namespace {

void answer(int fd, const WindowRequestServer::BringForward& bring_forward) {
  const timeval send_limit{0, request_within_ms * 1000};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  const auto request = read_line(fd, request_within_ms);
  // A peer whose line never came whole gets no reply at all, not an error line.
  if (!request) return;
  std::string reply = "error: unknown request\n";
  // The match is exact: "show " with a trailing space is an unknown request.
  if (*request == show_request) {
    const auto brought = bring_forward();
    reply = brought ? "ok\n" : "error: " + brought.error() + "\n";
  }
  (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

}  // namespace

Result<std::unique_ptr<WindowRequestServer>, std::string> WindowRequestServer::start(
    const std::filesystem::path& socket, BringForward bring_forward) {
  // One request at a time, on the server's thread: each waits at most for its line and its
  // window, which bounds the stop.
  auto server = UnixServer::start(
      "window-requests", socket, SocketFolder::Private,
      {.accept_failed =
           [](int error_number, std::chrono::milliseconds pause) {
             log::warn(log_targets::app, "window requests: accept failed: {}; retrying in {} ms",
                       std::strerror(error_number), pause.count());
           },
       .refused = {},
       .connected = [bring_forward = std::move(bring_forward)](
                        Fd connection,
                        const sync::Context&) { answer(connection.get(), bring_forward); }});
  // No `WindowRequestServer` exists until the socket server runs, so a caller holding one never
  // has to check for a server that failed to start.
  if (!server) return fail(std::move(server.error()));
  auto impl = std::make_unique<Impl>();
  impl->server = std::move(*server);
  return std::unique_ptr<WindowRequestServer>(new WindowRequestServer(std::move(impl)));
}

WindowRequestServer::WindowRequestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the `unique_ptr` needs the complete `Impl`.
WindowRequestServer::~WindowRequestServer() = default;

Result<void, std::string> bring_main_window_forward(Host& host, std::chrono::milliseconds limit) {
  if (!host.windows().exists(main_window)) return fail(std::string("there is no main window"));
  // Shared with the posted task, which may still run after this function has given up at the
  // limit; a promise on this stack would be gone by then.
  auto done = std::make_shared<std::promise<void>>();
  auto shown = done->get_future();
  if (!host.main_thread().post([&host, done] {
        show_main_window(host);
        done->set_value();
      }))
    return fail(std::string("the client is quitting"));
  try {
    // Running out of time does not withdraw the posted task, so the window may still come forward
    // after this error.
    if (shown.wait_for(limit) != std::future_status::ready)
      return fail(fmt::format("its window did not come within {} ms", limit.count()));
    shown.get();
  } catch (const std::future_error&) {
    return fail(std::string("the client is quitting"));  // dropped, unrun, with the loop
  }
  return {};
}

// The limit applies to each step, not to the whole: the connect, the send and the wait for the
// answer may each take that long.
Result<void, std::string> ask_to_bring_forward(const std::filesystem::path& socket,
                                               std::chrono::milliseconds limit) {
  auto address = address_of(socket);
  if (!address) return fail(std::move(address.error()));
  // The connect would follow a link: one there could lead to another folder's client. The
  // folder is owner-only, so what is checked here is what the connect meets.
  if (struct stat st{}; ::lstat(socket.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode))
    return fail(fmt::format("{} is not a socket", socket.native()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(os_error("socket"));
  // Closes the socket on every return below. The returned error is built before this destructor
  // runs, so the close cannot disturb the `errno` it reports.
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close{fd};
  // The send time-out also bounds a connect that waits for room in the server's queue.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  // Splits the limit so that the microseconds stay below one second: 1500 ms becomes 1 s and 500 *
  // 1000 = 500000 us. A limit of zero would mean no time-out at all to the socket.
  const timeval send_within{static_cast<time_t>(seconds.count()),
                            static_cast<suseconds_t>((limit - seconds).count() * 1000)};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_within, sizeof send_within);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return fail(os_error(fmt::format("cannot reach {}", socket.native())));
  const std::string request = std::string(show_request) + "\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return fail(os_error(fmt::format("cannot ask {}", socket.native())));
  const auto answer = read_line(fd, static_cast<int>(limit.count()));
  if (!answer)
    return fail(fmt::format("no answer from {} within {} ms", socket.native(), limit.count()));
  // Any line other than `ok` is handed on unchanged as the error, with its `error: ` prefix.
  if (*answer != "ok") return fail(*answer);
  return {};
}

}  // namespace kestrival::shell
