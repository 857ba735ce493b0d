#include "hosts/connection_slots.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

namespace kestrival::shell {

bool bytes_waiting(int fd) {
  int queued = 0;
  return ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
}

bool ConnectionSlots::make_room(std::size_t capacity, bool newcomer_began) {
  return held_ < capacity || evict_oldest_headless(newcomer_began);
}

void ConnectionSlots::take(int fd, bool began) {
  ++held_;
  ++unchecked_;
  connections_[fd] = Slot{.taken = ++taken_, .began = began};
}

bool ConnectionSlots::begin(int fd) {
  auto& slot = connections_.at(fd);
  slot.began = true;
  return !slot.evicted;
}

void ConnectionSlots::head_done(int fd) {
  auto& slot = connections_.at(fd);
  if (!slot.evicted) --unchecked_;
  slot.head_read = true;
}

void ConnectionSlots::release(int fd) {
  const auto at = connections_.find(fd);
  if (!at->second.evicted) --held_;
  if (!at->second.evicted && !at->second.head_read) --unchecked_;
  connections_.erase(at);
}

void ConnectionSlots::shut_down_all() const {
  for (const auto& [fd, slot] : connections_)
    ::shutdown(fd, SHUT_RDWR);
}

// False when no connection may give way. A connection is marked as begun before its thread reads
// a byte, so one that is not and has none waiting has sent nothing yet.
bool ConnectionSlots::evict_oldest_headless(bool newcomer_began) {
  std::vector<std::map<int, Slot>::iterator> headless;
  for (auto it = connections_.begin(); it != connections_.end(); ++it)
    if (!it->second.head_read && !it->second.evicted) headless.push_back(it);
  std::ranges::sort(headless, {}, [](const auto& it) { return it->second.taken; });
  for (const auto& it : headless) {
    auto& [fd, slot] = *it;
    if (!newcomer_began) {
      slot.began = slot.began || bytes_waiting(fd);
      if (slot.began) continue;
    }
    slot.evicted = true;
    --held_;
    --unchecked_;
    ::shutdown(fd, SHUT_RDWR);
    return true;
  }
  return false;
}

}  // namespace kestrival::shell
