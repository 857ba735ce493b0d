#include "events/event_streams.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "events/event_queue.hpp"
#include "hosts/http_io.hpp"
#include "kestrival/shell/forwarder.hpp"

namespace kestrival::shell {

namespace {

constexpr auto keepalive_every = std::chrono::seconds(15);

}  // namespace

struct EventStreams::Subscriber {
  explicit Subscriber(std::string label) : label(std::move(label)) {}

  const std::string label;
  std::mutex mutex;
  std::condition_variable wake;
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
    sub->wake.notify_one();
  }
}

void EventStreams::stream(int fd, std::string label) {
  auto sub = std::make_shared<Subscriber>(std::move(label));
  {
    std::lock_guard lock(mutex_);
    sub->closed = closed_;
    subscribers_.push_back(sub);
  }
  bool open = http::send_all(fd,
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
    open = http::send_all(fd, out);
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
    sub->wake.notify_all();
  }
}

}  // namespace kestrival::shell
