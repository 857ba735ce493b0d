#include "kestrival/base/unix_server.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "kestrival/base/accept_backoff.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/errors.hpp"
#include "kestrival/base/sync/parker.hpp"
#include "kestrival/base/sync/select.hpp"
#include "kestrival/base/sync/wait.hpp"
#include "unix_server/socket_folder.hpp"

namespace kestrival {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<UnixListener, std::string> UnixListener::open(const std::filesystem::path& path,
                                                     SocketFolder folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& name = path.native();
  if (name.size() >= sizeof address.sun_path) return fail("path must be shorter than SUN_LEN");
  std::memcpy(address.sun_path, name.data(), name.size());
  if (auto ready = unix_server::prepare_socket_place(path, folder); !ready)
    return fail(std::move(ready.error()));

  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return fail(unix_server::os_text(errno));
  // The file takes the socket's own mode at bind: owner-only from its first moment, so no other
  // user can connect before a mode change, which through the path could follow whatever another
  // user put there since.
  if (::fchmod(listener.get(), S_IRUSR | S_IWUSR) != 0) return fail(unix_server::os_text(errno));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return fail(unix_server::os_text(errno));
  struct stat st {};
  const bool bound = ::lstat(path.c_str(), &st) == 0;
  if (::listen(listener.get(), SOMAXCONN) != 0 || !bound) {
    const int error_number = errno;
    if (bound) (void)::unlink(path.c_str());
    return fail(unix_server::os_text(error_number));
  }
  return UnixListener(std::move(listener), path, st.st_dev, st.st_ino);
}

UnixListener::~UnixListener() {
  if (fd_.valid()) remove_file();
}

void UnixListener::remove_file() const {
  // Only the file this listener made: a later server's socket there is not this one's to take.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
    (void)::unlink(path_.c_str());
}

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

namespace {

// The next connection once the listener is readable; none when it went before it was taken.
// A thread that cannot wait (the process is out of descriptors) fails as an accept does.
Result<std::optional<Fd>, int> accept_ready(const sync::Context& ctx, int listener) {
  if (auto ready = sync::select(ctx, sync::Readable{listener}); !ready) {
    if (ready.error().kind == sync::SelectError::Kind::TimedOut) return std::optional<Fd>();
    return fail(ready.error().cause.value());
  }
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) return std::optional<Fd>(Fd(fd));
  const int error_number = errno;
  if (error_number == EAGAIN || error_number == EWOULDBLOCK) return std::optional<Fd>();
  return fail(error_number);
}

}  // namespace

void serve(const sync::Context& ctx, const UnixListener& listener, const ServeHandlers& handlers) {
  AcceptBackoff backoff;
  for (;;) {
    if (ctx.expired()) return;
    auto accepted = accept_ready(ctx, listener.fd());
    if (!accepted) {
      const auto pause = backoff.failed(accepted.error());
      if (pause.count() == 0) continue;
      if (handlers.accept_failed) handlers.accept_failed(accepted.error(), pause);
      (void)sync::sleep_for(ctx, pause);
      continue;
    }
    backoff.succeeded();
    if (!*accepted) continue;
    Fd connection = std::move(**accepted);
    if (const auto uid = peer_uid(connection.get()); !uid || *uid != ::geteuid()) {
      if (handlers.refused) handlers.refused(uid);
      continue;
    }
    handlers.connected(std::move(connection), ctx);
  }
}

struct UnixServer::Shared {
  UnixListener listener;
  ServeHandlers handlers;
};

Result<std::unique_ptr<UnixServer>, std::string> UnixServer::start(
    std::string name, const std::filesystem::path& path, SocketFolder folder,
    ServeHandlers handlers) {
  auto listener = UnixListener::open(path, folder);
  if (!listener) return fail(std::move(listener.error()));
  auto shared = std::make_shared<Shared>(Shared{std::move(*listener), std::move(handlers)});
  // Serving once this returns, with what its waits need made here rather than by the thread,
  // which a loaded machine may take a while to run: a process that runs out of descriptors later
  // fails only the accepts. Where none can be made now, the thread tries again at each wait.
  auto wakeup = sync::ThreadWakeupFd::make();
  std::optional<sync::ThreadWakeupFd> handed;
  if (wakeup) handed.emplace(std::move(*wakeup));
  auto task =
      sync::Task::spawn(std::move(name), sync::Context(sync::system_clock()),
                        [shared, handed = std::move(handed)](const sync::Context& ctx) mutable {
                          if (handed) std::move(*handed).take_as_thread_wakeup();
                          serve(ctx, shared->listener, shared->handlers);
                        });
  if (!task) return fail(fmt::format("cannot start its thread: {}", task.error().message()));
  return std::unique_ptr<UnixServer>(new UnixServer(std::move(shared), std::move(*task)));
}

UnixServer::UnixServer(std::shared_ptr<Shared> shared, sync::Task task)
    : shared_(std::move(shared)), task_(std::move(task)) {}

bool UnixServer::stop(std::chrono::milliseconds limit) {
  if (!task_) return true;
  task_->abort();
  const bool ended = task_->join_for(sync::Context(sync::system_clock()), limit);
  // The file goes now also when the task runs on: what it still holds is closed as it ends.
  shared_->listener.remove_file();
  task_.reset();
  shared_.reset();
  return ended;
}

UnixServer::~UnixServer() {
  (void)stop();
}

}  // namespace kestrival
