/*
 * Counts connections against a capacity and, when it is full, shuts down the one that has gone
 * longest without showing its head. An evicted connection leaves the counts at once but stays in
 * the map until its release, so the two can differ.
 */
#include "lib/connection_slots.hpp"

#include <sys/socket.h>

namespace kestrival::shell {

bool ConnectionSlots::make_room(std::size_t capacity) {
  return held_ < capacity || evict_oldest_headless();
}

void ConnectionSlots::take(int fd) {
  ++held_;
  ++unchecked_;
  connections_[fd] = Slot{++taken_};
}

void ConnectionSlots::head_done(int fd) {
  auto& slot = connections_.at(fd);
  if (!slot.evicted) --unchecked_;
  slot.head_read = true;
}

void ConnectionSlots::release(int fd) {
  const auto at = connections_.find(fd);
  // Eviction has already lowered both counts, so they must not drop again here.
  if (!at->second.evicted) --held_;
  if (!at->second.evicted && !at->second.head_read) --unchecked_;
  connections_.erase(at);
}

void ConnectionSlots::shut_down_all() const {
  for (const auto& [fd, slot] : connections_)
    ::shutdown(fd, SHUT_RDWR);
}

// False when every connection has shown its head.
bool ConnectionSlots::evict_oldest_headless() {
  Slot* oldest = nullptr;
  int oldest_fd = -1;
  for (auto& [fd, slot] : connections_) {
    // The `taken` numbers rise with each connection, so the lowest is the oldest.
    if (slot.head_read || slot.evicted || (oldest && oldest->taken < slot.taken)) continue;
    oldest = &slot;
    oldest_fd = fd;
  }
  if (!oldest) return false;
  oldest->evicted = true;
  --held_;
  --unchecked_;
  ::shutdown(oldest_fd, SHUT_RDWR);
  return true;
}

}  // namespace kestrival::shell
