// The queue of mpsc and bounded channels: a FIFO in one array that doubles when full and never
// shrinks, so a channel that has reached its working size sends and receives without allocating
// (a deque allocates a block every few values).
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace kestrival::sync::detail {

template <class T>
class GrowingRing {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  // Values it holds before the next push allocates.
  std::size_t capacity() const { return slots_.size(); }

  // The oldest value; the ring must not be empty.
  T& front() { return *slots_[head_]; }

  void push_back(T&& value) {
    if (size_ == slots_.size()) grow();
    slots_[(head_ + size_) % slots_.size()].emplace(std::move(value));
    ++size_;
  }

  // Destroys the oldest value; the ring must not be empty.
  void pop_front() {
    slots_[head_].reset();
    head_ = (head_ + 1) % slots_.size();
    --size_;
  }

  void swap(GrowingRing& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(head_, other.head_);
    std::swap(size_, other.size_);
  }

 private:
  static constexpr std::size_t kFirstCapacity = 8;

  void grow() {
    std::vector<std::optional<T>> bigger(std::max(kFirstCapacity, slots_.size() * 2));
    for (std::size_t i = 0; i < size_; ++i)
      bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    slots_.swap(bigger);
    head_ = 0;
  }

  std::vector<std::optional<T>> slots_;
  std::size_t head_ = 0;  // the oldest value, when there is one
  std::size_t size_ = 0;
};

}  // namespace kestrival::sync::detail
