#include "events/event_queue.hpp"

#include <unordered_set>

namespace kestrival::shell {

void EventQueue::push(std::optional<std::string> state, std::string frame) {
  while (!frames_.empty() && full_for(frame.size()) && make_room(state)) {
  }
  bytes_ += frame.size();
  frames_.push_back({std::move(state), std::move(frame)});
}

std::string EventQueue::take_all() {
  std::string out;
  out.reserve(bytes_);
  for (const auto& frame : frames_)
    out += frame.text;
  frames_.clear();
  bytes_ = 0;
  return out;
}

bool EventQueue::full_for(std::size_t incoming) const {
  return frames_.size() >= bounds_.frames || bytes_ + incoming > bounds_.bytes;
}

bool EventQueue::make_room(const std::optional<std::string>& incoming) {
  // Walked from the newest: a frame whose state was already seen is superseded, and the last
  // such frame found is the oldest; so is the last frame found that carries no state.
  std::unordered_set<std::string_view> later;
  if (incoming) later.insert(*incoming);
  auto oldest_superseded = frames_.end();
  auto oldest_event = frames_.end();
  for (auto it = frames_.end(); it != frames_.begin();) {
    --it;
    if (!it->state)
      oldest_event = it;
    else if (!later.insert(*it->state).second)
      oldest_superseded = it;
  }
  const auto dropped = oldest_superseded != frames_.end() ? oldest_superseded : oldest_event;
  if (dropped == frames_.end()) return false;
  bytes_ -= dropped->text.size();
  frames_.erase(dropped);
  return true;
}

}  // namespace kestrival::shell
