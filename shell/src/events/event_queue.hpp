// The frames of a page's event stream that have yet to go out, bounded in number and in bytes.
// When a page reads too slowly for a flood (an upload's progress, the mouse's input, snapshots of
// a large configuration), room is made first by the oldest frame whose state a later frame
// carries whole, then, when the page is so far behind that only what happened is left to give,
// by the oldest frame that carries no state: it is lost, as events are in a lag. A frame that is
// the last of its state always reaches the page, the snapshot the page keeps included; an event
// is never replaced by another.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace kestrival::shell {

class EventQueue {
 public:
  struct Bounds {
    std::size_t frames = 0;
    std::size_t bytes = 0;
  };

  explicit EventQueue(Bounds bounds) : bounds_(bounds) {}

  // Queues `frame`, making room first when it would not fit. `state` names the state the frame
  // carries whole, none for an event that says what happened.
  void push(std::optional<std::string> state, std::string frame);
  [[nodiscard]] bool empty() const { return frames_.empty(); }
  // The queued frames' texts, together.
  [[nodiscard]] std::size_t bytes() const { return bytes_; }
  // The queued frames' texts in order, the queue left empty.
  [[nodiscard]] std::string take_all();

 private:
  struct Frame {
    std::optional<std::string> state;
    std::string text;
  };
  [[nodiscard]] bool full_for(std::size_t incoming) const;
  // False when every queued frame is the last of its own state.
  bool make_room(const std::optional<std::string>& incoming);

  Bounds bounds_;
  std::deque<Frame> frames_;
  std::size_t bytes_ = 0;
};

// What one page's stream may hold: a thousand frames of a flood, and a few snapshots of a large
// configuration (each carries the whole configuration).
inline constexpr EventQueue::Bounds page_queue_bounds{.frames = 1024, .bytes = 4 * 1024 * 1024};

}  // namespace kestrival::shell
