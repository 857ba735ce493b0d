/*
 * Serves the sim-control socket and holds the client side that asks it. The server hands each
 * accepted connection to Impl::take, which starts a task that splits the bytes into lines, runs
 * each through the shared SimControl and sends back one line. On the other side ask_sim_control
 * sends one line and waits for one answer within a limit, and send_sim_command turns that answer
 * into output and an exit status. Several connections may call SimControl::run at the same time.
 */
#include "kestrival/shell/sim_control.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "kestrival/base/log.hpp"
#include "kestrival/base/sync/select.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/base/unix_server.hpp"
#include "log_targets.hpp"
#include "sockets/local_socket.hpp"

namespace kestrival::shell {

namespace {

// In bytes, and counted only for a line whose end has not come yet.
constexpr std::size_t max_line = 4096;
// Connections served at once; one more is closed at once.
constexpr std::size_t max_connections = 16;
// An answer a client does not take within this is its connection's end.
constexpr timeval send_limit{1, 0};

// Serves one client until it closes, breaks its line limit or does not take an answer, or the
// server stops.
void serve_connection(const sync::Context& ctx, int fd, SimControl& control) {
  std::string buffer;
  for (;;) {
    if (!sync::select(ctx, sync::Readable{fd})) return;
    char chunk[512];
    // Does not block even if the readiness was false, since only the select above notices that the
    // server stops; EAGAIN leads back to it.
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return;
    buffer.append(chunk, static_cast<std::size_t>(got));
    // One read may bring several lines or part of one. "power on\nwhe" runs "power on" and keeps
    // "whe" until the rest arrives.
    for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
      const std::string reply = control.run(std::string_view(buffer).substr(0, end)) + "\n";
      buffer.erase(0, end + 1);
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(reply.size()))
        return;
    }
    // Full lines are already gone from the buffer here, so many short lines sent together do not
    // reach the limit.
    if (buffer.size() > max_line) return;
  }
}

}  // namespace

std::filesystem::path sim_control_socket_path() {
  return data_socket_path(sim_control_socket_name);
}

// Each connection is served on a task of its own, as its bytes come: one that sends half a line
// holds up nobody. The tasks run under the server's Context, so its stop stops them.
struct SimControlServer::Impl {
  std::shared_ptr<SimControl> control;
  std::mutex mutex;
  std::vector<sync::Task> connections;
  std::uint64_t accepted = 0;
  std::unique_ptr<UnixServer> server;

  void take(Fd connection, const sync::Context& ctx) {
    std::lock_guard lock(mutex);
    // Ended tasks stay in the list until the next connection comes, so they are cleared before the
    // count; otherwise 16 past clients would keep every new one out.
    std::erase_if(connections, [](const sync::Task& task) { return task.is_finished(); });
    if (connections.size() >= max_connections) return;
    (void)::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    // The task takes the descriptor and its own share of the control, so both last as long as the
    // connection is served.
    auto task = sync::Task::spawn(
        fmt::format("sim-conn-{}", ++accepted), ctx,
        [fd = std::move(connection), control = control](const sync::Context& task_ctx) {
          serve_connection(task_ctx, fd.get(), *control);
        });
    if (task)
      connections.push_back(std::move(*task));
    else
      log::warn(log_targets::app, "sim-control: a connection's thread did not start: {}",
                task.error().message());
  }

  // Stops the server before locking, because take needs the same mutex while connections still
  // arrive. One deadline covers the server and all tasks, so many busy connections do not multiply
  // the wait. If start failed there is no server and nothing to wait for.
  ~Impl() {
    if (!server) return;
    const auto until = std::chrono::steady_clock::now() + UnixServer::default_stop_limit;
    bool ended = server->stop(UnixServer::default_stop_limit);
    std::lock_guard lock(mutex);
    for (auto& task : connections) {
      // Once the deadline has passed the rest is held at zero, so the remaining tasks are still
      // asked whether they have ended.
      const auto left = std::max(std::chrono::steady_clock::duration::zero(),
                                 until - std::chrono::steady_clock::now());
      // join_for stands before the &&, so that an earlier failure does not skip the join of the
      // later tasks.
      ended = task.join_for(sync::Context(sync::system_clock()), left) && ended;
    }
    if (!ended) log::warn(log_targets::app, "sim-control: a command still runs as it stops");
  }
};

Result<std::unique_ptr<SimControlServer>, std::string> SimControlServer::start(
    const std::filesystem::path& socket, std::shared_ptr<SimControl> control) {
  // The connected callback keeps this object's plain address, which stays the same when the
  // unique_ptr moves into the SimControlServer.
  auto impl = std::make_unique<Impl>();
  impl->control = std::move(control);
  auto server = UnixServer::start(
      "sim-control", socket, SocketFolder::Private,
      {.accept_failed =
           [](int error_number, std::chrono::milliseconds pause) {
             log::warn(log_targets::app, "sim-control: accept failed: {}; retrying in {} ms",
                       std::strerror(error_number), pause.count());
           },
       .refused = {},
       .connected = [raw = impl.get()](
                        Fd connection,
                        const sync::Context& ctx) { raw->take(std::move(connection), ctx); }});
  if (!server) return fail(std::move(server.error()));
  // A client may connect before this is set; that does no harm, as take does not use the server
  // pointer.
  impl->server = std::move(*server);
  return std::unique_ptr<SimControlServer>(new SimControlServer(std::move(impl)));
}

SimControlServer::SimControlServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SimControlServer::~SimControlServer() = default;

// Returns the first line of the answer without its line end; whatever follows it is dropped. The
// error text tells a time-out from a socket that cannot be reached or closes without answering.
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
  // Splits the limit into whole seconds and microseconds: 1500 ms gives 1 and 500 * 1000 = 500000.
  const timeval send_within{static_cast<time_t>(seconds.count()),
                            static_cast<suseconds_t>((limit - seconds).count() * 1000)};
  if (fd >= 0) (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_within, sizeof send_within);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved at once, because close may change errno.
    const int error_number = errno;
    if (fd >= 0) ::close(fd);
    if (error_number == EAGAIN) return timed_out();
    return fail(fmt::format("cannot reach {}: {}", socket.native(), std::strerror(error_number)));
  }
  const std::string request = line + "\n";
  std::string answer;
  bool late = false;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) >= 0) {
    char chunk[512];
    while (answer.find('\n') == std::string::npos) {
      // Worked out anew for each read, so an answer that trickles in cannot stretch the limit.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd readable{fd, POLLIN, 0};
      // A negative time-out would make poll wait without end, so a spent deadline skips the call
      // and counts as a time-out.
      const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) late = true;
      if (ready <= 0) break;
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      answer.append(chunk, static_cast<std::size_t>(got));
    }
  } else {
    // A send that runs into its time-out fails with EAGAIN, so it is reported as late too.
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

// Returns 0 for an "ok" answer, 1 for any other answer and 2 when none came. The answer goes to
// stdout and a failure to reach the client to stderr, so a script can tell them apart.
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
