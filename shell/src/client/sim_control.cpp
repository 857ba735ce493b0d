#include "kestrival/shell/sim_control.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "kestrival/base/fs.hpp"

namespace kestrival::shell {

namespace {

constexpr std::size_t max_line = 4096;

std::string os_error(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

void serve_connection(int fd, SimControl& control) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())
    return;
  std::string buffer;
  char chunk[512];
  for (;;) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return;
    buffer.append(chunk, static_cast<std::size_t>(got));
    for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
      const std::string answer = control.run(std::string_view(buffer).substr(0, end));
      buffer.erase(0, end + 1);
      const std::string reply = answer + "\n";
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
    }
    if (buffer.size() > max_line) return;
  }
}

}  // namespace

std::filesystem::path sim_control_socket_path() {
  auto dir = fs::data_dir();
  return (dir ? *dir : std::filesystem::path("kestrival-data")) / sim_control_socket_name;
}

struct SimControlServer::Impl {
  int listen_fd = -1;
  int wake_fd = -1;
  std::filesystem::path path;
  std::shared_ptr<SimControl> control;
  std::thread thread;

  void run() {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve_connection(fd, *control);
      ::close(fd);
    }
  }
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

Result<std::unique_ptr<SimControlServer>, std::string> SimControlServer::start(
    const std::filesystem::path& socket, std::shared_ptr<SimControl> control) {
  auto impl = std::make_unique<Impl>();
  impl->control = std::move(control);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket.native().size() >= sizeof address.sun_path)
    return fail(fmt::format("socket path too long: {}", socket.native()));
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  std::error_code ec;
  std::filesystem::create_directories(socket.parent_path(), ec);
  if (ec)
    return fail(fmt::format("cannot make {}: {}", socket.parent_path().native(), ec.message()));
  ::chmod(socket.parent_path().c_str(), 0700);
  // Only a socket left by an earlier run is replaced, never another kind of file.
  if (struct stat st{}; ::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
    ::unlink(socket.c_str());
  impl->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) return fail(os_error("socket"));
  if (::bind(impl->listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return fail(os_error("bind"));
  impl->path = socket;
  ::chmod(socket.c_str(), 0600);
  if (::listen(impl->listen_fd, 4) != 0) return fail(os_error("listen"));
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (impl->wake_fd < 0) return fail(os_error("eventfd"));
  impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  return std::unique_ptr<SimControlServer>(new SimControlServer(std::move(impl)));
}

SimControlServer::SimControlServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SimControlServer::~SimControlServer() = default;

Result<std::string, std::string> ask_sim_control(const std::filesystem::path& socket,
                                                 const std::string& line) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::string error = fmt::format("cannot reach {}: {}", socket.native(), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return fail(std::move(error));
  }
  const std::string request = line + "\n";
  std::string answer;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) >= 0) {
    char chunk[512];
    while (answer.find('\n') == std::string::npos) {
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      answer.append(chunk, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  const auto end = answer.find('\n');
  if (end == std::string::npos) return fail(fmt::format("no answer from {}", socket.native()));
  answer.resize(end);
  return answer;
}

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
