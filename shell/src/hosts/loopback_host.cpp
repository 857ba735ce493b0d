#include "kestrival/shell/loopback_host.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "events/event_streams.hpp"
#include "hosts/connection_slots.hpp"
#include "hosts/http_io.hpp"
#include "hosts/http_request.hpp"
#include "hosts/page_files.hpp"
#include "hosts/request_reader.hpp"
#include "kestrival/base/accept_backoff.hpp"
#include "kestrival/base/crypto.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/base/sync/thread_start.hpp"
#include "kestrival/base/sync/threads.hpp"
#include "kestrival/shell/in_memory_desktop.hpp"
#include "kestrival/shell/xdg_opener.hpp"
#include "log_targets.hpp"

namespace kestrival::shell {

namespace {

using http::respond;

// Threads waiting for a connection; one that ends its connection beyond these ends itself.
constexpr std::size_t max_idle_threads = 2;
// Serving threads are listed as live: one left in a body outlives the host, and whoever owns what
// the body uses waits for it through the list.
constexpr char serving_thread_name[] = "loopback-serve";

std::string system_error(std::string_view call) {
  return fmt::format("{}: {}", call, std::strerror(errno));
}

// What the serving threads share with the host, under its mutex (the event streams lock their
// own). A thread running a command's body holds it too: the host's stop waits for no body (one
// may never answer), so such a thread may outlive the host and then touches only this.
struct Serving {
  std::mutex mutex;
  std::condition_variable changed;  // a thread ended, or one began a body while stopping
  ConnectionSlots slots;
  std::size_t threads = 0;  // serving threads alive
  std::size_t idle = 0;     // of them, those waiting for a connection
  std::size_t in_body = 0;  // of them, those whose command's body is under way
  bool stopping = false;
  EventStreams streams;
};

// There is no native window: `main` (shown) and `hud` (hidden) are state on one 1920 × 1080
// monitor, with the cursor at its corner.
void lay_out(InMemoryDesktop& desktop) {
  desktop.set_monitors({{"loopback", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0}}, 0);
  desktop.add_window(std::string(main_window), {.visible = true, .monitor = 0});
  desktop.add_window(std::string(hud_window), {.monitor = 0});
}

}  // namespace

struct LoopbackHost::Impl final : Emitter {
  Impl(const AssetSource& assets, CommandDispatcher& dispatcher)
      : assets(assets), bridge(desktop.main_thread(), dispatcher, desktop.dialogs()) {
    lay_out(desktop);
  }
  ~Impl() override;

  void emit_to(std::string_view label, std::string_view event, const json::Value& payload) override;
  void emit_all(std::string_view event, const json::Value& payload) override;

  // serve(), handle() and invoke() give false when the host stopped while a body ran: the
  // thread then touches nothing of the host any more.
  void serving_loop();
  [[nodiscard]] Result<void, std::error_code> start_serving_thread();
  struct Taken {
    bool began = false;       // bytes of its head had come
    bool token_only = false;  // in a slot kept for requests with the token
  };
  [[nodiscard]] std::optional<Taken> take_slot(int fd);
  [[nodiscard]] bool serve(int fd, bool token_only, bool began);
  [[nodiscard]] bool head_begins(int fd, std::chrono::steady_clock::time_point until);
  std::optional<http::Access> checked_access(int fd, const http::Request& request, bool token_only);
  [[nodiscard]] bool handle(int fd, const http::Request& request, http::Access access,
                            const std::string& body);
  [[nodiscard]] bool invoke(int fd, const http::Request& request, const std::string& body);

  const AssetSource& assets;
  LoopbackLimits limits;
  InMemoryDesktop desktop;
  XdgOpener xdg;
  Bridge bridge;
  std::string token;
  std::uint16_t port = 0;
  std::string host_header;  // "127.0.0.1:<port>", what every request's Host must say
  int listen_fd = -1;
  std::optional<int> exit_code;
  FirstRequest exit_request;

  const std::shared_ptr<Serving> serving = std::make_shared<Serving>();
};

LoopbackHost::Impl::~Impl() {
  std::unique_lock lock(serving->mutex);
  serving->stopping = true;       // no connection is taken after this
  serving->changed.notify_all();  // a thread pausing after a failed accept goes at once
  // Wakes every thread blocked in accept(), which then fails.
  if (listen_fd >= 0) ::shutdown(listen_fd, SHUT_RDWR);
  serving->slots.shut_down_all();
  serving->streams.close_all();
  // Threads in a body are left to end on their own. One waiting for an in-place command's
  // answer ends when the main thread goes with this host and drops the answer uncalled.
  serving->changed.wait(lock, [&] { return serving->threads == serving->in_body; });
  lock.unlock();
  if (listen_fd >= 0) ::close(listen_fd);
}

void LoopbackHost::Impl::emit_to(std::string_view label, std::string_view event,
                                 const json::Value& payload) {
  serving->streams.broadcast(label, event, payload);
}

void LoopbackHost::Impl::emit_all(std::string_view event, const json::Value& payload) {
  serving->streams.broadcast(std::nullopt, event, payload);
}

// Each serving thread accepts a connection itself and serves it, so that a request meets no hop
// between threads; before it serves, the last waiting one starts another to take the next
// connection (a body may block for minutes, an event stream stays open).
void LoopbackHost::Impl::serving_loop() {
  bool waiting = true;  // counted in `idle`
  AcceptBackoff backoff;
  for (;;) {
    // The kernel hands each connection to one of the threads blocked here.
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error_number = errno;
      std::unique_lock lock(serving->mutex);
      if (serving->stopping) break;
      // Out of descriptors, the connection stays queued: trying again at once would only spin.
      const auto pause = backoff.failed(error_number);
      if (pause.count() == 0) continue;
      log::warn(log_targets::host, "loopback host: accept failed: {}; retrying in {} ms",
                std::strerror(error_number), pause.count());
      serving->changed.wait_for(lock, pause, [&] { return serving->stopping; });
      continue;
    }
    backoff.succeeded();
    const auto taken = take_slot(fd);
    bool another = false;
    {
      std::lock_guard lock(serving->mutex);
      if (serving->stopping) {
        if (taken) serving->slots.release(fd);
        ::close(fd);
        break;
      }
      if (taken) {
        waiting = false;
        another = --serving->idle == 0;
        if (another) {
          ++serving->threads;
          ++serving->idle;
        }
      }
    }
    if (!taken) {
      respond(fd, 503, "text/plain", "too many connections");
      ::close(fd);
      continue;
    }
    // Served without a thread to take the next one, this connection would leave the host deaf
    // for as long as it lasts: it is refused, and this thread waits again in place of the other.
    bool served = true;
    if (another) {
      auto started = start_serving_thread();
      served = started.has_value();
      if (!served)
        log::warn(log_targets::host, "loopback host: connection refused, no thread: {}",
                  started.error().message());
    }
    if (!served) respond(fd, 503, "text/plain", "busy");
    if (served && !serve(fd, taken->token_only, taken->began))
      return;  // the host has gone while the body ran
    std::lock_guard lock(serving->mutex);
    serving->slots.release(fd);
    ::close(fd);
    if (!served) {
      --serving->threads;
      waiting = true;
      continue;
    }
    if (serving->idle >= max_idle_threads) break;
    ++serving->idle;
    waiting = true;
  }
  std::lock_guard lock(serving->mutex);
  if (waiting) --serving->idle;
  --serving->threads;
  serving->changed.notify_all();
}

// The slot the connection `fd` takes, when it finds room: one that has sent nothing yet when
// the host is full gets a moment for its first bytes (a page's are on their way), outside the
// lock.
std::optional<LoopbackHost::Impl::Taken> LoopbackHost::Impl::take_slot(int fd) {
  const auto take = [&](bool began) -> std::optional<Taken> {
    std::lock_guard lock(serving->mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!serving->slots.make_room(limits.connections, began, limits.unfinished_gives_way_after,
                                  now))
      return std::nullopt;
    const bool token_only =
        serving->slots.unchecked() + std::min(limits.token_only, limits.connections) >=
        limits.connections;
    serving->slots.take(fd, began, now);
    return Taken{.began = began, .token_only = token_only};
  };
  const bool began = bytes_waiting(fd);
  if (auto taken = take(began)) return taken;
  if (began || !http::readable_by(fd, std::chrono::steady_clock::now() + limits.first_bytes_within))
    return std::nullopt;
  return take(true);
}

Result<void, std::error_code> LoopbackHost::Impl::start_serving_thread() {
  auto thread = sync::start_thread(
      serving_thread_name,
      [this, listed = sync::LiveThreadListing(serving_thread_name)] { serving_loop(); });
  if (!thread) return fail(thread.error());
  thread->detach();
  return {};
}

// The request's access once Host, Origin, the token and the method allow it; none when refused
// (answered).
std::optional<http::Access> LoopbackHost::Impl::checked_access(int fd, const http::Request& request,
                                                               bool token_only) {
  const bool is_invoke = request.path == "/__kestrival/invoke";
  const bool is_events = request.path == "/__kestrival/events";
  const auto access = is_invoke   ? http::Access::Invoke
                      : is_events ? http::Access::Events
                                  : http::Access::Page;
  if (auto refused = http::refusal(request, access, host_header, token)) {
    respond(fd, 403, "text/plain", *refused);
    return std::nullopt;
  }
  if (token_only && access == http::Access::Page) {
    respond(fd, 503, "text/plain", "busy");
    return std::nullopt;
  }
  const bool post = request.method == "POST";
  if (is_invoke != post || (!post && request.method != "GET")) {
    respond(fd, 405, "text/plain", "method not allowed");
    return std::nullopt;
  }
  return access;
}

// True once the first bytes of a head that had none when its connection was taken have come,
// and its slot knows it before any is read; false when none came in time or the connection gave
// way to a newer one meanwhile.
bool LoopbackHost::Impl::head_begins(int fd, std::chrono::steady_clock::time_point until) {
  if (!http::readable_by(fd, until)) return false;
  std::lock_guard lock(serving->mutex);
  return serving->slots.begin(fd);
}

bool LoopbackHost::Impl::serve(int fd, bool token_only, bool began) {
  // One deadline for the whole request, however slowly its bytes come; a connection in a slot
  // kept for the token gets only a moment for its head.
  const auto taken = std::chrono::steady_clock::now();
  const auto until = taken + limits.request_within;
  const auto head_until =
      token_only ? std::min(until, taken + limits.token_only_head_within) : until;
  std::string data;
  std::optional<http::Request> request;
  const auto waiting = [&](bool now_waiting) {
    std::lock_guard lock(serving->mutex);
    serving->slots.waiting(fd, now_waiting);
  };
  if (began || head_begins(fd, head_until))
    request = http::read_head(fd, data, head_until, waiting);
  const auto access = request ? checked_access(fd, *request, token_only) : std::nullopt;
  {
    std::lock_guard lock(serving->mutex);
    serving->slots.head_done(fd);
  }
  if (!access) return true;
  const auto body = http::read_body(fd, *request, std::move(data), until);
  return !body || handle(fd, *request, *access, *body);
}

bool LoopbackHost::Impl::handle(int fd, const http::Request& request, http::Access access,
                                const std::string& body) {
  switch (access) {
    case http::Access::Invoke:
      return invoke(fd, request, body);
    case http::Access::Events:
      serving->streams.stream(fd, request.query_value("label").value_or(std::string(main_window)));
      return true;
    case http::Access::Page:
      serve_page_file(fd, request, assets);
      return true;
  }
  return true;
}

bool LoopbackHost::Impl::invoke(int fd, const http::Request& request, const std::string& body) {
  const auto* window = request.header("x-kestrival-window");
  // Held here: past `started` this thread may outlive the host.
  const std::shared_ptr<Serving> shared = serving;
  {
    std::lock_guard lock(shared->mutex);
    if (shared->stopping) {
      respond(fd, 503, "text/plain", "the shell is ending");
      return true;
    }
  }
  bool began = false;
  const auto started = [&shared, &began] {
    std::lock_guard lock(shared->mutex);
    began = true;
    ++shared->in_body;
    if (shared->stopping) shared->changed.notify_all();
  };
  // This connection's thread is the body's own, and the answer goes out from it.
  auto answered =
      bridge.receive_and_wait(body, window ? *window : std::string(main_window), started);
  if (began) {
    std::lock_guard lock(shared->mutex);
    --shared->in_body;
    if (shared->stopping) {
      // The host stopped meanwhile and closed the connection: the answer goes nowhere.
      shared->slots.release(fd);
      ::close(fd);
      --shared->threads;
      return false;
    }
  }
  if (answered)
    respond(fd, 200, "application/json", *answered);
  else
    respond(fd, 503, "text/plain", "the shell is ending");  // the main loop ended first
  return true;
}

Result<std::unique_ptr<LoopbackHost>, std::string> LoopbackHost::start(
    const AssetSource& assets, CommandDispatcher& dispatcher, std::uint16_t port,
    LoopbackLimits limits) {
  auto impl = std::make_unique<Impl>(assets, dispatcher);
  impl->limits = limits;
  impl->token = crypto::format_simple(crypto::uuid_v4()) + crypto::format_simple(crypto::uuid_v4());
  impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) return fail(system_error("socket"));
  const int yes = 1;
  (void)::setsockopt(impl->listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail(system_error("bind"));
  if (::listen(impl->listen_fd, 64) != 0) return fail(system_error("listen"));
  socklen_t length = sizeof address;
  if (::getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(system_error("getsockname"));
  impl->port = ntohs(address.sin_port);
  impl->host_header = fmt::format("127.0.0.1:{}", impl->port);
  impl->serving->threads = impl->serving->idle = 1;
  if (auto started = impl->start_serving_thread(); !started) {
    impl->serving->threads = impl->serving->idle = 0;
    return fail(fmt::format("no serving thread: {}", started.error().message()));
  }
  return std::unique_ptr<LoopbackHost>(new LoopbackHost(std::move(impl)));
}

LoopbackHost::LoopbackHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackHost::~LoopbackHost() = default;

std::uint16_t LoopbackHost::port() const {
  return impl_->port;
}
const std::string& LoopbackHost::token() const {
  return impl_->token;
}
std::string LoopbackHost::origin() const {
  return fmt::format("http://127.0.0.1:{}", impl_->port);
}
std::string LoopbackHost::page_url(std::string_view label) const {
  auto url = fmt::format("{}/index.html?token={}", origin(), impl_->token);
  if (label == hud_window) url += "&label=hud#/hud";
  return url;
}

int LoopbackHost::run() {
  impl_->desktop.main_thread().run();
  return impl_->exit_code.value_or(0);
}

Windows& LoopbackHost::windows() {
  return impl_->desktop.windows();
}
Tray& LoopbackHost::tray() {
  return impl_->desktop.tray();
}
void LoopbackHost::answer_pick_file(std::optional<std::string> path) {
  impl_->desktop.answer_pick_file(std::move(path));
}

Dialogs& LoopbackHost::dialogs() {
  return impl_->desktop.dialogs();
}
Opener& LoopbackHost::opener() {
  return impl_->xdg;
}
Emitter& LoopbackHost::emitter() {
  return *impl_;
}
platform::AppIcon& LoopbackHost::app_icon() {
  return impl_->desktop.app_icon();
}
sync::MainThread& LoopbackHost::main_thread() {
  return impl_->desktop.main_thread();
}
std::optional<std::chrono::steady_clock::time_point> LoopbackHost::exit_requested_at() const {
  return impl_->exit_request.at();
}
void LoopbackHost::exit(int code) {
  impl_->exit_request.note();
  // exit() may come from any thread; the code is read by run() after the loop has stopped.
  (void)impl_->desktop.main_thread().post_urgent([this, code] {
    impl_->exit_code = code;
    impl_->desktop.main_thread().quit();
  });
}

}  // namespace kestrival::shell
