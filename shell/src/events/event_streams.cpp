#include "events/event_streams.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "events/event_queue.hpp"
#include "hosts/http_io.hpp"
#include "kestrival/shell/forwarder.hpp"

namespace kestrival::shell {

namespace {

constexpr auto keepalive_every = std::chrono::seconds(15);

enum class Wake { Frames, Quiet, PeerGone };

// Waits for frames (or close_all) through `wake_fd`, for the page's end on `fd` or for the quiet
// to last `quiet`, whichever comes first. Watching the connection while idle lets a stream whose
// page has gone free its slot and thread when it goes, not at its next write.
Wake wait_for_frames(int fd, int wake_fd, std::chrono::steady_clock::duration quiet) {
  const auto until = std::chrono::steady_clock::now() + quiet;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd fds[] = {{fd, POLLIN | POLLRDHUP, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Wake::PeerGone;
    if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return Wake::PeerGone;
    if (fds[0].revents & POLLIN) {
      // A page sends nothing after its request: whatever comes is dropped, and its end ends this.
      char ignored[256];
      if (::recv(fd, ignored, sizeof ignored, MSG_DONTWAIT) == 0) return Wake::PeerGone;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)::read(wake_fd, &count, sizeof count);
      return Wake::Frames;
    }
    if (ready == 0) return Wake::Quiet;
  }
}

}  // namespace

struct EventStreams::Subscriber {
  Subscriber(std::string label, int wake_fd) : label(std::move(label)), wake_fd(wake_fd) {}
  ~Subscriber() { ::close(wake_fd); }
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  // Under `mutex`: frames were queued, or the stream was closed.
  void wake() const {
    const std::uint64_t one = 1;
    (void)::write(wake_fd, &one, sizeof one);
  }

  const std::string label;
  const int wake_fd;  // an eventfd, readable once woken
  std::mutex mutex;
  EventQueue frames{page_queue_bounds};
  bool closed = false;
};

void EventStreams::broadcast(std::optional<std::string_view> label, std::string_view event,
                             const json::Value& payload) {
  // One frame: the event's name, then its payload on one data line (compact JSON has no line
  // breaks).
  const std::string frame = fmt::format("event: {}\ndata: {}\n\n", event, json::to_string(payload));
  const auto state = state_carried(event, payload);
  std::lock_guard lock(mutex_);
  for (auto& sub : subscribers_) {
    if (label && sub->label != *label) continue;
    std::lock_guard sub_lock(sub->mutex);
    sub->frames.push(state, frame);
    sub->wake();
  }
}

void EventStreams::stream(int fd, std::string label) {
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    http::respond(fd, 503, "text/plain", "busy");  // no descriptor left: the page tries again
    return;
  }
  auto sub = std::make_shared<Subscriber>(std::move(label), wake_fd);
  {
    std::lock_guard lock(mutex_);
    sub->closed = closed_;
    subscribers_.push_back(sub);
  }
  bool open = http::send_all(fd,
                             "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                             "Cache-Control: no-store\r\nConnection: close\r\n\r\n: open\n\n");
  while (open) {
    const auto woke = wait_for_frames(fd, sub->wake_fd, keepalive_every);
    if (woke == Wake::PeerGone) break;
    std::unique_lock sub_lock(sub->mutex);
    if (sub->closed) break;
    std::string out = woke == Wake::Quiet ? ": keepalive\n\n" : "";
    out += sub->frames.take_all();
    sub_lock.unlock();
    if (!out.empty()) open = http::send_all(fd, out);
  }
  std::lock_guard lock(mutex_);
  std::erase(subscribers_, sub);
}

void EventStreams::close_all() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& sub : subscribers_) {
    std::lock_guard sub_lock(sub->mutex);
    sub->closed = true;
    sub->wake();
  }
}

}  // namespace kestrival::shell
