#include "kestrival/testkit/heap_counter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> calls{0};

}  // namespace

namespace kestrival::testkit::heap {

std::size_t live_bytes() {
  return live.load();
}
std::size_t allocations() {
  return calls.load();
}
std::size_t peak_bytes() {
  return peak.load();
}
void restart_peak() {
  peak = live.load();
}

}  // namespace kestrival::testkit::heap

// GCC pairs the free() below with every inlined `new` it sees and calls the pair mismatched;
// in a replacement allocator that pairing is the point.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  ++calls;
  const std::size_t now = live += malloc_usable_size(p);
  std::size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr) live -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
