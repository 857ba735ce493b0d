// The loopback host's connections between their taking and their closing, and the room a full
// host makes for a new one. Not locked of its own: the host calls it under its serving mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace kestrival::shell {

// Whether bytes have come on the connection that no one has read yet.
[[nodiscard]] bool bytes_waiting(int fd);

class ConnectionSlots {
 public:
  // True when a new connection may take a slot of the `capacity`: there is one free, or the
  // connection that has waited longest for its head is shut down to make one (its thread then
  // sees it closed). One that has begun to send its head gives way only to a newcomer that has
  // too: connections that never send a byte push out no request on its way (a page sends its
  // head at once), and heads that never end still cannot keep the page out.
  [[nodiscard]] bool make_room(std::size_t capacity, bool newcomer_began);
  // `fd` takes a slot; its head is yet to come, and it has begun to send it when `began`.
  void take(int fd, bool began);
  // Its thread has seen the first bytes of its head, and reads them only after this: false when
  // it was shut down first to make room.
  [[nodiscard]] bool begin(int fd);
  // The connection's head has been read, or it has failed to come.
  void head_done(int fd);
  // Its thread closes it: the slot is free.
  void release(int fd);
  // Shuts every connection down: a connection whose body is still under way gets no answer.
  void shut_down_all() const;

  // Of the slots in use, the ones whose head has not been read yet.
  [[nodiscard]] std::size_t unchecked() const { return unchecked_; }

 private:
  struct Slot {
    std::uint64_t taken = 0;  // the order connections were taken in
    bool began = false;       // bytes of its head have come, unread or read
    bool head_read = false;   // its head has come whole (or it has failed to)
    bool evicted = false;     // shut down to make room; its thread has yet to close it
  };

  bool evict_oldest_headless(bool newcomer_began);

  std::map<int, Slot> connections_;
  std::uint64_t taken_ = 0;    // connections taken so far
  std::size_t held_ = 0;       // of the connections, those not evicted: the slots in use
  std::size_t unchecked_ = 0;  // of those, the ones whose head has not been read yet
};

}  // namespace kestrival::shell
