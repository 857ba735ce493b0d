// The frames of a page's event stream that have yet to go out, at most a fixed number of them.
// When a page reads too slowly for a flood (an upload's progress), the oldest frame that a later
// one of the same event supersedes makes room: the last of each event, the snapshot the page keeps
// included, always reaches the page.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace kestrival::shell {

class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity) : capacity_(capacity) {}

  // Queues `frame`, the text of one `event`, making room first when the queue is full.
  void push(std::string_view event, std::string frame);
  [[nodiscard]] bool empty() const { return frames_.empty(); }
  // The queued frames' texts in order, the queue left empty.
  [[nodiscard]] std::string take_all();

 private:
  struct Frame {
    std::string event;
    std::string text;
  };
  // Drops the oldest frame whose event comes again later (in the queue or as `incoming`), or the
  // oldest frame when each is the last of its event.
  void make_room(std::string_view incoming);

  std::size_t capacity_;
  std::deque<Frame> frames_;
};

}  // namespace kestrival::shell
