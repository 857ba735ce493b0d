/*
 * Recycles sample buffers through a mutex-guarded free list, so that a running stream seldom has
 * to allocate, and reads the session number from a StreamCmd whichever command it holds.
 */
#include "kestrival/core/engine/state/stream_cmd.hpp"

#include <utility>

namespace kestrival::core::engine {

ChunkPool::ChunkPool() {
  free_.reserve(kKept);
}

std::vector<std::int16_t> ChunkPool::take() {
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      std::vector<std::int16_t> buffer = std::move(free_.back());
      free_.pop_back();
      return buffer;
    }
  }
  std::vector<std::int16_t> buffer;
  buffer.reserve(kChunkSamples);
  return buffer;
}

std::size_t ChunkPool::kept() const {
  std::lock_guard lock(mutex_);
  return free_.size();
}

void ChunkPool::give_back(std::vector<std::int16_t> buffer) {
  // take() hands out kept buffers without checking them, so one with less room than kChunkSamples,
  // such as a moved-from vector, must not enter the list.
  if (buffer.capacity() < kChunkSamples) return;
  buffer.clear();
  std::lock_guard lock(mutex_);
  if (free_.size() < kKept) free_.push_back(std::move(buffer));
  // A buffer not kept is freed after the lock is released (it is the parameter).
}

std::uint64_t StreamCmd::session() const {
  return std::visit([](const auto& cmd) { return cmd.session; }, value);
}

}  // namespace kestrival::core::engine
