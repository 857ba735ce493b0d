#include "kestrival/shell/loopback_host.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "kestrival/base/crypto.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/shell/fake_host.hpp"
#include "kestrival/shell/xdg_opener.hpp"
#include "lib/http_request.hpp"
#include "lib/log_targets.hpp"

namespace kestrival::shell {

namespace {

// The whole head, its closing blank line included.
constexpr std::size_t max_head_bytes = 16 * 1024;
constexpr std::string_view head_end_mark = "\r\n\r\n";
constexpr std::size_t max_body_bytes = 16 * 1024 * 1024;
// Events a page has not read yet; beyond this the oldest are dropped, as for a page not there.
constexpr std::size_t max_queued_events = 1024;
constexpr auto keepalive_every = std::chrono::seconds(15);
constexpr auto idle_read_limit = std::chrono::seconds(30);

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

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

void respond(int fd, int status, std::string_view mime, std::string_view body, bool page = false) {
  std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: close\r\n",
      status, reason(status), mime, body.size());
  if (page) head += fmt::format("Content-Security-Policy: {}\r\n", content_security_policy);
  head += "\r\n";
  (void)(send_all(fd, head) && send_all(fd, body));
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

// One invoke's answer, waited for by its connection. `gone` when the answer can no longer come
// (its callback dropped with the main loop) or the host is stopping: the host never waits for
// a command that does not answer.
struct PendingAnswer {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<json::Value> envelope;
  bool gone = false;

  void settle(std::optional<json::Value> value) {
    std::lock_guard lock(mutex);
    if (value && !gone) envelope = std::move(value);
    gone = true;
    ready.notify_all();
  }
};

// The bridge's answer callback: settles the answer once, and as gone when dropped uncalled.
class AnswerSlot {
 public:
  explicit AnswerSlot(std::shared_ptr<PendingAnswer> pending) : pending_(std::move(pending)) {}
  AnswerSlot(AnswerSlot&&) noexcept = default;
  AnswerSlot& operator=(AnswerSlot&&) = delete;
  ~AnswerSlot() {
    if (pending_) pending_->settle(std::nullopt);
  }
  void operator()(json::Value envelope) {
    std::exchange(pending_, nullptr)->settle(std::move(envelope));
  }

 private:
  std::shared_ptr<PendingAnswer> pending_;
};

struct Subscriber {
  std::string label;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> frames;
  bool closed = false;
};

}  // namespace

struct LoopbackHost::Impl final : Emitter {
  Impl(const AssetSource& assets, CommandDispatcher& dispatcher)
      : assets(assets), bridge(desktop.main_thread(), dispatcher, desktop.dialogs()) {}
  ~Impl() override;

  void emit_to(std::string_view label, std::string_view event, const json::Value& payload) override;
  void emit_all(std::string_view event, const json::Value& payload) override;
  void broadcast(std::optional<std::string_view> label, std::string_view event,
                 const json::Value& payload);

  void accept_loop();
  void serve(int fd);
  bool read_request(int fd, http::Request& request, std::string& body);
  void handle(int fd, const http::Request& request, const std::string& body);
  void invoke(int fd, const http::Request& request, const std::string& body);
  void stream_events(int fd, const http::Request& request);
  void page(int fd, const http::Request& request);
  [[nodiscard]] std::string host_header() const { return fmt::format("127.0.0.1:{}", port); }

  const AssetSource& assets;
  LoopbackLimits limits;
  FakeHost desktop{false};
  XdgOpener xdg;
  Bridge bridge;
  std::string token;
  std::uint16_t port = 0;
  int listen_fd = -1;
  int stop_fd = -1;
  std::thread acceptor;
  std::optional<int> exit_code;

  std::mutex mutex;
  std::condition_variable all_closed;
  std::set<int> connections;
  std::size_t live = 0;
  std::vector<std::shared_ptr<Subscriber>> subscribers;
  std::vector<std::shared_ptr<PendingAnswer>> pending;
  bool stopping = false;
};

LoopbackHost::Impl::~Impl() {
  if (stop_fd >= 0) {
    const std::uint64_t one = 1;
    (void)::write(stop_fd, &one, sizeof one);
  }
  if (acceptor.joinable()) acceptor.join();
  std::unique_lock lock(mutex);
  for (int fd : connections)
    ::shutdown(fd, SHUT_RDWR);
  for (auto& sub : subscribers) {
    std::lock_guard sub_lock(sub->mutex);
    sub->closed = true;
    sub->wake.notify_all();
  }
  stopping = true;
  for (auto& answer : pending)
    answer->settle(std::nullopt);
  all_closed.wait(lock, [&] { return live == 0; });
  lock.unlock();
  if (listen_fd >= 0) ::close(listen_fd);
  if (stop_fd >= 0) ::close(stop_fd);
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
  std::lock_guard lock(mutex);
  for (auto& sub : subscribers) {
    if (label && sub->label != *label) continue;
    std::lock_guard sub_lock(sub->mutex);
    if (sub->frames.size() >= max_queued_events) sub->frames.pop_front();
    sub->frames.push_back(frame);
    sub->wake.notify_one();
  }
}

void LoopbackHost::Impl::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const timeval limit{static_cast<time_t>(idle_read_limit.count()), 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    bool room = false;
    {
      std::lock_guard lock(mutex);
      room = connections.size() < limits.connections;
      if (room) {
        connections.insert(fd);
        ++live;
      }
    }
    if (!room) {
      respond(fd, 503, "text/plain", "too many connections");
      ::close(fd);
      continue;
    }
    const auto ended = [this, fd] {
      std::lock_guard lock(mutex);
      connections.erase(fd);
      ::close(fd);
      if (--live == 0) all_closed.notify_all();
    };
    try {
      std::thread([this, fd, ended] {
        serve(fd);
        ended();
      }).detach();
    } catch (const std::system_error& e) {
      log::warn(log_targets::host, "loopback host: connection refused, no thread: {}", e.what());
      respond(fd, 503, "text/plain", "busy");
      ended();
    }
  }
}

bool LoopbackHost::Impl::read_request(int fd, http::Request& request, std::string& body) {
  std::string data;
  std::size_t head_end = std::string::npos;
  char buffer[8192];
  // The head's deadline counts from the connection, however slowly its bytes come.
  const auto head_deadline = std::chrono::steady_clock::now() + limits.head_within;
  while (head_end == std::string::npos) {
    if (data.size() >= max_head_bytes) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        head_deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // Never more than the cap: what follows the head is read as the body.
    const auto got = ::recv(fd, buffer, std::min(sizeof buffer, max_head_bytes - data.size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    const std::size_t searched_from = data.size() < 3 ? 0 : data.size() - 3;
    data.append(buffer, static_cast<std::size_t>(got));
    head_end = data.find(head_end_mark, searched_from);
  }
  auto parsed = http::parse_head(std::string_view(data).substr(0, head_end));
  if (!parsed || parsed->header("transfer-encoding")) {
    respond(fd, 400, "text/plain", "bad request");
    return false;
  }
  request = std::move(*parsed);
  std::size_t length = 0;
  if (const auto* text = request.header("content-length")) {
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), length);
    if (ec != std::errc() || end != text->data() + text->size()) {
      respond(fd, 400, "text/plain", "bad request");
      return false;
    }
  }
  if (length > max_body_bytes) {
    respond(fd, 413, "text/plain", "too large");
    return false;
  }
  body = data.substr(head_end + head_end_mark.size());
  while (body.size() < length) {
    const auto got = ::recv(fd, buffer, std::min(sizeof buffer, length - body.size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    body.append(buffer, static_cast<std::size_t>(got));
  }
  body.resize(length);
  return true;
}

void LoopbackHost::Impl::serve(int fd) {
  http::Request request;
  std::string body;
  if (read_request(fd, request, body)) handle(fd, request, body);
}

void LoopbackHost::Impl::handle(int fd, const http::Request& request, const std::string& body) {
  const bool is_invoke = request.path == "/__kestrival/invoke";
  const bool is_events = request.path == "/__kestrival/events";
  const auto access = is_invoke   ? http::Access::Invoke
                      : is_events ? http::Access::Events
                                  : http::Access::Page;
  if (auto refused = http::refusal(request, access, host_header(), token)) {
    respond(fd, 403, "text/plain", *refused);
    return;
  }
  const bool post = request.method == "POST";
  if (is_invoke != post || (!post && request.method != "GET")) {
    respond(fd, 405, "text/plain", "method not allowed");
    return;
  }
  if (is_invoke)
    invoke(fd, request, body);
  else if (is_events)
    stream_events(fd, request);
  else
    page(fd, request);
}

void LoopbackHost::Impl::invoke(int fd, const http::Request& request, const std::string& body) {
  const auto* window = request.header("x-kestrival-window");
  auto answer = std::make_shared<PendingAnswer>();
  {
    std::lock_guard lock(mutex);
    if (stopping) answer->settle(std::nullopt);
    pending.push_back(answer);
  }
  bridge.receive(body, window ? *window : std::string(main_window), AnswerSlot(answer));
  std::optional<json::Value> envelope;
  {
    std::unique_lock answer_lock(answer->mutex);
    answer->ready.wait(answer_lock, [&] { return answer->gone; });
    envelope = std::move(answer->envelope);
  }
  {
    std::lock_guard lock(mutex);
    std::erase(pending, answer);
  }
  if (envelope)
    respond(fd, 200, "application/json", json::to_string(*envelope));
  else
    respond(fd, 503, "text/plain", "the shell is ending");  // the main loop ended first
}

void LoopbackHost::Impl::stream_events(int fd, const http::Request& request) {
  auto sub = std::make_shared<Subscriber>();
  sub->label = request.query_value("label").value_or(std::string(main_window));
  {
    std::lock_guard lock(mutex);
    subscribers.push_back(sub);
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
    while (!sub->frames.empty()) {
      out += sub->frames.front();
      sub->frames.pop_front();
    }
    sub_lock.unlock();
    open = send_all(fd, out);
  }
  std::lock_guard lock(mutex);
  std::erase(subscribers, sub);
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
  impl->desktop.add_window(std::string(main_window), {.visible = true, .monitor = 0});
  impl->desktop.add_window(std::string(hud_window), {});
  const Rect screen{0, 0, 1920, 1080};
  impl->desktop.set_monitors({{"loopback", screen, screen, 1.0}}, 0);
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
  impl->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (impl->stop_fd < 0) return fail(system_error("eventfd"));
  impl->acceptor = std::thread([raw = impl.get()] { raw->accept_loop(); });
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
