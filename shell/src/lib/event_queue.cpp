#include "lib/event_queue.hpp"

#include <unordered_set>

namespace kestrival::shell {

void EventQueue::push(std::string_view event, std::string frame) {
  if (frames_.size() >= capacity_) make_room(event);
  frames_.push_back({std::string(event), std::move(frame)});
}

std::string EventQueue::take_all() {
  std::string out;
  for (const auto& frame : frames_)
    out += frame.text;
  frames_.clear();
  return out;
}

void EventQueue::make_room(std::string_view incoming) {
  // Walked from the newest: a frame whose event was already seen is superseded, and the last
  // such frame found is the oldest.
  std::unordered_set<std::string_view> later{incoming};
  auto oldest_superseded = frames_.end();
  for (auto it = frames_.end(); it != frames_.begin();) {
    --it;
    if (!later.insert(it->event).second) oldest_superseded = it;
  }
  frames_.erase(oldest_superseded == frames_.end() ? frames_.begin() : oldest_superseded);
}

}  // namespace kestrival::shell
