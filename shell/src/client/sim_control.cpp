/*
 * Carries text commands to the simulator over a Unix socket, one line for each request and one for
 * each answer. On the server side a single thread polls the listener, a wake-up descriptor and the
 * open clients, so commands run one after another on that thread. Destroying the server wakes the
 * thread, joins it and only then closes the descriptors. The client side sends one line and waits
 * for the answer until a deadline, and send_sim_command turns the result into an exit code.
 */
#include "kestrival/shell/sim_control.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "kestrival/base/accept_backoff.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/base/sync/thread_start.hpp"
#include "lib/local_socket.hpp"
#include "lib/log_targets.hpp"

namespace kestrival::shell {

namespace {

// Bounds what is left in the buffer once the finished lines are taken out: 4096 bytes of an
// unfinished line are kept, and 4097 end the connection.
constexpr std::size_t max_line = 4096;
// Connections served at once; one more is closed at once.
constexpr std::size_t max_connections = 16;
// An answer a client does not take within this is its connection's end.
constexpr timeval send_limit{1, 0};

// One client: the bytes of its unfinished line.
struct Connection {
  int fd = -1;
  std::string buffer;
};

// Takes what the client sent and answers each finished line; false when the connection ends.
bool serve_ready(Connection& connection, SimControl& control) {
  char chunk[512];
  const ssize_t got = ::recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
  // Nothing to read yet, or a signal, is no reason to drop the client. A result of 0 means the
  // client has closed its side, and it ends the connection like an error does.
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (got <= 0) return false;
  auto& buffer = connection.buffer;
  buffer.append(chunk, static_cast<std::size_t>(got));
  // One read may hold several lines or only part of one. With "a\nb\nc" in the buffer, a and b are
  // answered in turn and c waits for its newline.
  for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
    const std::string answer = control.run(std::string_view(buffer).substr(0, end));
    // The command was passed as a view into this buffer, so the line may be erased only after
    // run() has returned.
    buffer.erase(0, end + 1);
    const std::string reply = answer + "\n";
    // MSG_NOSIGNAL turns a write to a client that has gone into an error; otherwise SIGPIPE would
    // by default end the whole process. A partly sent reply also ends the connection, since the
    // client could not tell where the next answer starts.
    if (::send(connection.fd, reply.data(), reply.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(reply.size()))
      return false;
  }
  return buffer.size() <= max_line;
}
}  // namespace

std::filesystem::path sim_control_socket_path() {
  return data_socket_path(sim_control_socket_name);
}

// A descriptor of -1 means not opened yet, so the destructor can also clean up after a start()
// that failed halfway.
struct SimControlServer::Impl {
  int listen_fd = -1;
  int wake_fd = -1;
  std::filesystem::path path;
  std::shared_ptr<SimControl> control;
  std::thread thread;

  // Every connection is served as its bytes come: one that sends half a line holds up nobody.
  // After a failed accept the listener is left out of the wait for the backoff's pause.
  void run() {
    std::vector<Connection> connections;
    AcceptBackoff backoff;
    std::optional<std::chrono::steady_clock::time_point> paused_until;
    for (;;) {
      // A time-out of -1 lets poll wait without limit; it is replaced only while accepting is
      // paused.
      int timeout_ms = -1;
      if (paused_until) {
        // Rounded up, so 0.4 ms left becomes 1 ms. Rounding down would give 0 and count the pause
        // as over too early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *paused_until - std::chrono::steady_clock::now());
        if (left.count() > 0)
          timeout_ms = static_cast<int>(left.count());
        else
          paused_until.reset();
      }
      // poll skips a negative descriptor and reports no events for it. The paused listener thus
      // keeps its place, and the listener stays at 0, the wake-up at 1 and client i at i + 2.
      std::vector<pollfd> fds = {{paused_until ? -1 : listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      for (const auto& connection : connections)
        fds.push_back({connection.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      // Goes backwards, so erasing a client moves only those already served and fds[i + 2] still
      // belongs to connections[i]. Of three clients, closing number 1 moves number 2 down after
      // its turn.
      for (std::size_t i = connections.size(); i-- > 0;) {
        // Events other than readable data, such as a hang-up, also go to serve_ready, whose recv
        // then finds the end or the error.
        if (fds[i + 2].revents == 0 || serve_ready(connections[i], *control)) continue;
        ::close(connections[i].fd);
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (fds[0].revents == 0) continue;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Saved at once, because later calls may change errno before the log line uses it.
        const int error_number = errno;
        const auto pause = backoff.failed(error_number);
        if (pause.count() == 0) continue;
        log::warn(log_targets::app, "sim-control: accept failed: {}; retrying in {} ms",
                  std::strerror(error_number), pause.count());
        paused_until = std::chrono::steady_clock::now() + pause;
        continue;
      }
      backoff.succeeded();
      // The check comes after the accept: a refused client left in the queue would make poll
      // return again and again.
      if (connections.size() >= max_connections || !same_user(fd)) {
        ::close(fd);
        continue;
      }
      (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
      connections.push_back({fd, {}});
    }
    for (const auto& connection : connections)
      ::close(connection.fd);
  }
  // The thread must be joined before anything is closed, since it still polls these descriptors
  // and uses the clients. The socket file is removed only if this server was listening, so a start
  // that failed earlier leaves the path alone.
  ~Impl() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(wake_fd, &one, sizeof one);
      thread.join();
    }
    if (listen_fd >= 0) {
      ::close(listen_fd);
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
    if (wake_fd >= 0) ::close(wake_fd);
  }
};

// An early return destroys the structure, which closes whatever was opened so far. The thread
// starts last, because run() reads the descriptors and the control without a lock.
Result<std::unique_ptr<SimControlServer>, std::string> SimControlServer::start(
    const std::filesystem::path& socket, std::shared_ptr<SimControl> control) {
  auto impl = std::make_unique<Impl>();
  impl->control = std::move(control);
  std::error_code ec;
  std::filesystem::create_directories(socket.parent_path(), ec);
  if (ec)
    return fail(fmt::format("cannot make {}: {}", socket.parent_path().native(), ec.message()));
  ::chmod(socket.parent_path().c_str(), 0700);
  auto listening = listen_owner_only(socket);
  if (!listening) return fail(std::move(listening.error()));
  impl->listen_fd = *listening;
  impl->path = socket;
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (impl->wake_fd < 0) return fail(os_error("eventfd"));
  // The plain pointer stays valid: the structure lives on the heap, and its destructor joins the
  // thread.
  auto thread = sync::start_thread("sim-control", [raw = impl.get()] { raw->run(); });
  if (!thread) return fail(fmt::format("no thread: {}", thread.error().message()));
  impl->thread = std::move(*thread);
  return std::unique_ptr<SimControlServer>(new SimControlServer(std::move(impl)));
}

SimControlServer::SimControlServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SimControlServer::~SimControlServer() = default;

// Returns the first line of the answer without its newline and drops what follows it. The error
// text tells apart a server that cannot be reached, one that is too slow and one that closes
// without a full line.
Result<std::string, std::string> ask_sim_control(const std::filesystem::path& socket,
                                                 const std::string& line,
                                                 std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto timed_out = [&] {
    return fail(fmt::format("no answer from {} within {} ms: is the client busy or stuck?",
                            socket.native(), limit.count()));
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The send time-out also bounds a connect that waits for room in the server's queue.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  // Splits the limit into whole seconds and the rest in microseconds: 2500 ms becomes 2 s and
  // 500000 us.
  const timeval send_within{static_cast<time_t>(seconds.count()),
                            static_cast<suseconds_t>((limit - seconds).count() * 1000)};
  if (fd >= 0) (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_within, sizeof send_within);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error_number = errno;
    if (fd >= 0) ::close(fd);
    // On a Unix socket, EAGAIN here means the server's queue stayed full until the send time-out,
    // so it is reported as a late answer and not as an unreachable server.
    if (error_number == EAGAIN) return timed_out();
    return fail(fmt::format("cannot reach {}: {}", socket.native(), std::strerror(error_number)));
  }
  const std::string request = line + "\n";
  std::string answer;
  bool late = false;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) >= 0) {
    char chunk[512];
    while (answer.find('\n') == std::string::npos) {
      // Worked out again in each round, so an answer that comes in small pieces cannot stretch the
      // limit.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd readable{fd, POLLIN, 0};
      // With no time left poll is not called, because a negative time-out would make it wait
      // forever. The result 0 then counts as late, just like poll's own time-out.
      const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) late = true;
      if (ready <= 0) break;
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      answer.append(chunk, static_cast<std::size_t>(got));
    }
  } else {
    late = errno == EAGAIN;
  }
  ::close(fd);
  const auto end = answer.find('\n');
  if (end == std::string::npos) {
    if (late) return timed_out();
    return fail(fmt::format("no answer from {}", socket.native()));
  }
  answer.resize(end);
  return answer;
}

// Returns 0 for an answer that starts with "ok", 1 for another answer and 2 when none came.
// Answers go to standard output and errors to standard error.
int send_sim_command(const std::filesystem::path& socket, const std::string& line) {
  auto answer = ask_sim_control(socket, line);
  if (!answer) {
    fmt::print(stderr, "{}\n", answer.error());
    return 2;
  }
  fmt::print("{}\n", *answer);
  return answer->starts_with("ok") ? 0 : 1;
}

}  // namespace kestrival::shell
