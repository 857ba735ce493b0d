#include "hosts/connection_slots.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace kestrival::shell {

bool bytes_waiting(int fd) {
  int queued = 0;
  return ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
}

bool ConnectionSlots::make_room(std::size_t capacity, bool newcomer_began,
                                std::chrono::milliseconds unfinished, Clock::time_point now) {
  if (held_ < capacity) return true;
  std::map<int, Slot>::iterator chosen = connections_.end();
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (chosen != connections_.end() && it->second.taken > chosen->second.taken) continue;
    if (may_give_way(it->first, it->second, newcomer_began, now - unfinished)) chosen = it;
  }
  if (chosen == connections_.end()) return false;
  evict(chosen->first, chosen->second);
  return true;
}

// A connection is marked as begun before its thread reads a byte, so one that is not and has
// none waiting has sent nothing yet.
bool ConnectionSlots::may_give_way(int fd, Slot& slot, bool newcomer_began,
                                   Clock::time_point unfinished_since) {
  if (slot.head_read || slot.evicted || !slot.waiting) return false;
  const bool unread = bytes_waiting(fd);
  slot.began = slot.began || unread;
  if (unread) return false;  // on its way to its thread
  return newcomer_began || !slot.began || slot.taken_at <= unfinished_since;
}

void ConnectionSlots::take(int fd, bool began, Clock::time_point now) {
  ++held_;
  ++unchecked_;
  // One that has sent nothing is waited on first; one whose bytes have come is read first.
  connections_[fd] = Slot{.taken_at = now, .taken = ++taken_, .began = began, .waiting = !began};
}

bool ConnectionSlots::begin(int fd) {
  auto& slot = connections_.at(fd);
  slot.began = true;
  slot.waiting = false;
  return !slot.evicted;
}

void ConnectionSlots::waiting(int fd, bool waiting) {
  connections_.at(fd).waiting = waiting;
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

void ConnectionSlots::evict(int fd, Slot& slot) {
  slot.evicted = true;
  --held_;
  --unchecked_;
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace kestrival::shell
