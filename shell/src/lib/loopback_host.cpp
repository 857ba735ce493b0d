#include "kestrival/shell/loopback_host.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "kestrival/base/accept_backoff.hpp"
#include "kestrival/base/crypto.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/base/sync/thread_start.hpp"
#include "kestrival/base/sync/threads.hpp"
#include "kestrival/net/status.hpp"
#include "kestrival/shell/in_memory_desktop.hpp"
#include "kestrival/shell/xdg_opener.hpp"
#include "lib/event_queue.hpp"
#include "lib/http_request.hpp"
#include "lib/log_targets.hpp"

namespace kestrival::shell {

namespace {

// The whole head, its closing blank line included.
constexpr std::size_t max_head_bytes = 16 * 1024;
constexpr std::string_view head_end_mark = "\r\n\r\n";
constexpr std::size_t max_body_bytes = 16 * 1024 * 1024;
// Events a page has not read yet; beyond this superseded ones are dropped (see EventQueue).
constexpr std::size_t max_queued_events = 1024;
constexpr auto keepalive_every = std::chrono::seconds(15);
// Threads waiting for a connection; one that ends its connection beyond these ends itself.
constexpr std::size_t max_idle_threads = 2;
// Serving threads are listed as live: one left in a body outlives the host, and whoever owns what
// the body uses waits for it through the list.
constexpr char serving_thread_name[] = "loopback-serve";

std::string system_error(std::string_view call) {
  return fmt::format("{}: {}", call, std::strerror(errno));
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Head and body in one call: a body sent after its head would wait for the head's
// acknowledgement (Nagle), and the two need no joining copy.
bool send_all(int fd, std::string_view head, std::string_view body) {
  while (!head.empty()) {
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                      {const_cast<char*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = body.empty() ? 1 : 2;
    const auto sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    const auto from_head = std::min(head.size(), static_cast<std::size_t>(sent));
    head.remove_prefix(from_head);
    body.remove_prefix(static_cast<std::size_t>(sent) - from_head);
  }
  return send_all(fd, body);
}

// Reads what has come, waiting until `until` only when nothing has: a request's bytes are
// mostly there by the time its connection is taken, and then cost no poll. 0 when the peer
// closed; -1 on an error or when the wait ran out.
ssize_t receive(int fd, char* buffer, std::size_t size,
                std::chrono::steady_clock::time_point until) {
  for (;;) {
    const auto got = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
  }
}

void respond(int fd, int status, std::string_view mime, std::string_view body, bool page = false) {
  std::string head = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: close\r\n",
      net::status_text(status), mime, body.size());
  if (page) head += fmt::format("Content-Security-Policy: {}\r\n", content_security_policy);
  head += "\r\n";
  (void)send_all(fd, head, body);
}

// The bridge script goes first into <head>, before any script of the page.
std::string with_bridge(std::string html) {
  constexpr std::string_view tag = "<script src=\"/__kestrival/bridge.js\"></script>";
  std::string lowered = html;
  for (auto& c : lowered)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto at = lowered.find("<head");
  if (at != std::string::npos) at = lowered.find('>', at);
  html.insert(at == std::string::npos ? 0 : at + 1, tag);
  return html;
}

struct Subscriber {
  std::string label;
  std::mutex mutex;
  std::condition_variable wake;
  EventQueue frames{max_queued_events};
  bool closed = false;
};

// A connection taken, until its thread closes it.
struct Slot {
  std::uint64_t taken = 0;  // the order connections were taken in
  bool head_read = false;   // its head has come whole (or it has failed to)
  bool evicted = false;     // shut down to make room; its thread has yet to close it
};

// What the serving threads share with the host, under its mutex. A thread running a command's
// body holds it too: the host's stop waits for no body (one may never answer), so such a thread
// may outlive the host and then touches only this.
struct Serving {
  // Makes room for a new connection on a full host: the connection that has waited longest for
  // its head is shut down (its thread then sees it closed), and no longer counts. False when
  // every connection has shown its head. A page sends its head at once, so only a connection
  // that keeps a slot without a request gives way; the page's newest one never does.
  bool evict_oldest_headless() {
    Slot* oldest = nullptr;
    int oldest_fd = -1;
    for (auto& [fd, slot] : connections) {
      if (slot.head_read || slot.evicted || (oldest && oldest->taken < slot.taken)) continue;
      oldest = &slot;
      oldest_fd = fd;
    }
    if (!oldest) return false;
    oldest->evicted = true;
    --held;
    --unchecked;
    ::shutdown(oldest_fd, SHUT_RDWR);
    return true;
  }
  // The connection's head has been read, or it has failed to come.
  void head_done(int fd) {
    auto& slot = connections.at(fd);
    if (!slot.evicted) --unchecked;
    slot.head_read = true;
  }
  // Its thread closes it: the slot is free.
  void release(int fd) {
    const auto at = connections.find(fd);
    if (!at->second.evicted) --held;
    if (!at->second.evicted && !at->second.head_read) --unchecked;
    connections.erase(at);
  }

  std::mutex mutex;
  std::condition_variable changed;  // a thread ended, or one began a body while stopping
  std::map<int, Slot> connections;
  std::uint64_t taken = 0;    // connections taken so far
  std::size_t held = 0;       // of the connections, those not evicted: the slots in use
  std::size_t unchecked = 0;  // of those, the ones whose head has not been read yet
  std::size_t threads = 0;    // serving threads alive
  std::size_t idle = 0;       // of them, those waiting for a connection
  std::size_t in_body = 0;    // of them, those whose command's body is under way
  bool stopping = false;
  std::vector<std::shared_ptr<Subscriber>> subscribers;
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
  void broadcast(std::optional<std::string_view> label, std::string_view event,
                 const json::Value& payload);

  // serve(), handle() and invoke() give false when the host stopped while a body ran: the
  // thread then touches nothing of the host any more.
  void serving_loop();
  [[nodiscard]] Result<void, std::error_code> start_serving_thread();
  [[nodiscard]] bool serve(int fd, bool token_only);
  std::optional<http::Request> read_head(int fd, std::string& data,
                                         std::chrono::steady_clock::time_point until);
  std::optional<http::Access> checked_access(int fd, const http::Request& request, bool token_only);
  std::optional<std::string> read_body(int fd, const http::Request& request, std::string data,
                                       std::chrono::steady_clock::time_point until);
  [[nodiscard]] bool handle(int fd, const http::Request& request, http::Access access,
                            const std::string& body);
  [[nodiscard]] bool invoke(int fd, const http::Request& request, const std::string& body);
  void stream_events(int fd, const http::Request& request);
  void page(int fd, const http::Request& request);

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

  const std::shared_ptr<Serving> serving = std::make_shared<Serving>();
};

LoopbackHost::Impl::~Impl() {
  std::unique_lock lock(serving->mutex);
  serving->stopping = true;       // no connection is taken after this
  serving->changed.notify_all();  // a thread pausing after a failed accept goes at once
  // Wakes every thread blocked in accept(), which then fails.
  if (listen_fd >= 0) ::shutdown(listen_fd, SHUT_RDWR);
  // A connection whose body is still under way gets no answer: its page sees it closed.
  for (const auto& [fd, slot] : serving->connections)
    ::shutdown(fd, SHUT_RDWR);
  for (auto& sub : serving->subscribers) {
    std::lock_guard sub_lock(sub->mutex);
    sub->closed = true;
    sub->wake.notify_all();
  }
  // Threads in a body are left to end on their own. One waiting for an in-place command's
  // answer ends when the main thread goes with this host and drops the answer uncalled.
  serving->changed.wait(lock, [&] { return serving->threads == serving->in_body; });
  lock.unlock();
  if (listen_fd >= 0) ::close(listen_fd);
}

void LoopbackHost::Impl::emit_to(std::string_view label, std::string_view event,
                                 const json::Value& payload) {
  broadcast(label, event, payload);
}

void LoopbackHost::Impl::emit_all(std::string_view event, const json::Value& payload) {
  broadcast(std::nullopt, event, payload);
}

void LoopbackHost::Impl::broadcast(std::optional<std::string_view> label, std::string_view event,
                                   const json::Value& payload) {
  // One frame: the event's name, then its payload on one data line (compact JSON has no line
  // breaks).
  const std::string frame = fmt::format("event: {}\ndata: {}\n\n", event, json::to_string(payload));
  std::lock_guard lock(serving->mutex);
  for (auto& sub : serving->subscribers) {
    if (label && sub->label != *label) continue;
    std::lock_guard sub_lock(sub->mutex);
    sub->frames.push(event, frame);
    sub->wake.notify_one();
  }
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
    bool room = false;
    bool another = false;
    bool token_only = false;
    {
      std::lock_guard lock(serving->mutex);
      if (serving->stopping) {
        ::close(fd);
        break;
      }
      room = serving->held < limits.connections || serving->evict_oldest_headless();
      if (room) {
        token_only = serving->unchecked + std::min(limits.token_only, limits.connections) >=
                     limits.connections;
        ++serving->held;
        ++serving->unchecked;
        serving->connections[fd] = Slot{++serving->taken};
        waiting = false;
        another = --serving->idle == 0;
        if (another) {
          ++serving->threads;
          ++serving->idle;
        }
      }
    }
    if (!room) {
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
    if (served && !serve(fd, token_only)) return;  // the host has gone while the body ran
    std::lock_guard lock(serving->mutex);
    serving->release(fd);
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

Result<void, std::error_code> LoopbackHost::Impl::start_serving_thread() {
  auto thread = sync::start_thread(
      serving_thread_name,
      [this, listed = sync::LiveThreadListing(serving_thread_name)] { serving_loop(); });
  if (!thread) return fail(thread.error());
  thread->detach();
  return {};
}

// The head, with what came after it in `data`; none when it is cut off, too long or not a
// request head (answered where an answer is due).
std::optional<http::Request> LoopbackHost::Impl::read_head(
    int fd, std::string& data, std::chrono::steady_clock::time_point until) {
  std::size_t head_end = std::string::npos;
  char buffer[8192];
  while (head_end == std::string::npos) {
    if (data.size() >= max_head_bytes) {
      respond(fd, 431, "text/plain", "request head too large");
      return std::nullopt;
    }
    // Never more than the cap: a body is not read before its head has been checked.
    const auto got =
        receive(fd, buffer, std::min(sizeof buffer, max_head_bytes - data.size()), until);
    if (got <= 0) return std::nullopt;
    const std::size_t searched_from = data.size() < 3 ? 0 : data.size() - 3;
    data.append(buffer, static_cast<std::size_t>(got));
    head_end = data.find(head_end_mark, searched_from);
  }
  auto parsed = http::parse_head(std::string_view(data).substr(0, head_end));
  data.erase(0, head_end + head_end_mark.size());
  if (!parsed || parsed->header("transfer-encoding")) {
    respond(fd, 400, "text/plain", "bad request");
    return std::nullopt;
  }
  return parsed;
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

// The body the head announces, `data` holding what came with the head; none when it is not
// whole by `until` or is refused (answered).
std::optional<std::string> LoopbackHost::Impl::read_body(
    int fd, const http::Request& request, std::string data,
    std::chrono::steady_clock::time_point until) {
  std::size_t length = 0;
  if (const auto* text = request.header("content-length")) {
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), length);
    if (ec != std::errc() || end != text->data() + text->size()) {
      respond(fd, 400, "text/plain", "bad request");
      return std::nullopt;
    }
  }
  if (length > max_body_bytes) {
    respond(fd, 413, "text/plain", "too large");
    return std::nullopt;
  }
  char buffer[8192];
  while (data.size() < length) {
    const auto got = receive(fd, buffer, std::min(sizeof buffer, length - data.size()), until);
    if (got <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  data.resize(length);
  return data;
}

bool LoopbackHost::Impl::serve(int fd, bool token_only) {
  // One deadline for the whole request, however slowly its bytes come; a connection in a slot
  // kept for the token gets only a moment for its head.
  const auto taken = std::chrono::steady_clock::now();
  const auto until = taken + limits.request_within;
  std::string data;
  auto request = read_head(
      fd, data, token_only ? std::min(until, taken + limits.token_only_head_within) : until);
  const auto access = request ? checked_access(fd, *request, token_only) : std::nullopt;
  {
    std::lock_guard lock(serving->mutex);
    serving->head_done(fd);
  }
  if (!access) return true;
  const auto body = read_body(fd, *request, std::move(data), until);
  return !body || handle(fd, *request, *access, *body);
}

bool LoopbackHost::Impl::handle(int fd, const http::Request& request, http::Access access,
                                const std::string& body) {
  switch (access) {
    case http::Access::Invoke:
      return invoke(fd, request, body);
    case http::Access::Events:
      stream_events(fd, request);
      return true;
    case http::Access::Page:
      page(fd, request);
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
      shared->release(fd);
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

void LoopbackHost::Impl::stream_events(int fd, const http::Request& request) {
  auto sub = std::make_shared<Subscriber>();
  sub->label = request.query_value("label").value_or(std::string(main_window));
  {
    std::lock_guard lock(serving->mutex);
    serving->subscribers.push_back(sub);
  }
  bool open = send_all(fd,
                       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                       "Cache-Control: no-store\r\nConnection: close\r\n\r\n: open\n\n");
  while (open) {
    std::unique_lock sub_lock(sub->mutex);
    const bool woke = sub->wake.wait_for(sub_lock, keepalive_every,
                                         [&] { return sub->closed || !sub->frames.empty(); });
    if (sub->closed) break;
    std::string out;
    if (!woke) out = ": keepalive\n\n";
    out += sub->frames.take_all();
    sub_lock.unlock();
    open = send_all(fd, out);
  }
  std::lock_guard lock(serving->mutex);
  std::erase(serving->subscribers, sub);
}

void LoopbackHost::Impl::page(int fd, const http::Request& request) {
  if (request.path == "/__kestrival/bridge.js") {
    respond(fd, 200, "text/javascript", bridge_script({.transport = BridgeTransport::Http}), true);
    return;
  }
  auto asset = assets.lookup(request.path);
  if (!asset) {
    respond(fd, 404, "text/plain", "not found");
    return;
  }
  std::string bytes(asset->bytes.begin(), asset->bytes.end());
  if (asset->mime.starts_with("text/html")) bytes = with_bridge(std::move(bytes));
  respond(fd, 200, asset->mime, bytes, true);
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
void LoopbackHost::exit(int code) {
  // exit() may come from any thread; the code is read by run() after the loop has stopped.
  (void)impl_->desktop.main_thread().post([this, code] {
    impl_->exit_code = code;
    impl_->desktop.main_thread().quit();
  });
}

}  // namespace kestrival::shell
