// The loopback host's connections between their taking and their closing, and the room a full
// host makes for a new one. Not locked of its own: the host calls it under its serving mutex.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

namespace kestrival::shell {

// Whether bytes have come on the connection that no one has read yet.
[[nodiscard]] bool bytes_waiting(int fd);

class ConnectionSlots {
 public:
  using Clock = std::chrono::steady_clock;

  // True when a new connection may take a slot of the `capacity`: there is one free, or the
  // connection taken earliest of those that may give way is shut down to make one (its thread
  // then sees it closed). Only a connection whose thread waits for bytes of its head may give
  // way: a page sends its head at once, so its connection is read, however late its thread
  // runs, before it could. Such a connection gives way to a newcomer that has begun to send its
  // head; to one that has sent nothing yet, only one that has sent nothing either or whose head
  // has stayed unfinished for `unfinished`: no silent flood pushes out a request on its way, and
  // no flood of bytes or of endless heads keeps a page's request out.
  [[nodiscard]] bool make_room(std::size_t capacity, bool newcomer_began,
                               std::chrono::milliseconds unfinished, Clock::time_point now);
  // `fd` takes a slot; its head is yet to come, and it has begun to send it when `began`.
  void take(int fd, bool began, Clock::time_point now);
  // Its thread has seen the first bytes of its head, and reads them only after this: false when
  // it was shut down first to make room.
  [[nodiscard]] bool begin(int fd);
  // Its thread waits for more of its head (true), or has stopped waiting (false).
  void waiting(int fd, bool waiting);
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
    Clock::time_point taken_at;
    std::uint64_t taken = 0;  // the order connections were taken in
    bool began = false;       // bytes of its head have come, unread or read
    bool waiting = false;     // its thread waits for bytes, none of them unread
    bool head_read = false;   // its head has come whole (or it has failed to)
    bool evicted = false;     // shut down to make room; its thread has yet to close it
  };

  // Whether `slot` may give way to the newcomer now.
  [[nodiscard]] bool may_give_way(int fd, Slot& slot, bool newcomer_began,
                                  Clock::time_point unfinished_since);
  void evict(int fd, Slot& slot);

  std::map<int, Slot> connections_;
  std::uint64_t taken_ = 0;    // connections taken so far
  std::size_t held_ = 0;       // of the connections, those not evicted: the slots in use
  std::size_t unchecked_ = 0;  // of those, the ones whose head has not been read yet
};

}  // namespace kestrival::shell
