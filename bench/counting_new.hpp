// A replacement operator new that counts the allocations of each thread, for benchmarks whose
// counters show what a call allocates. Include it in exactly one source file of a program (each
// benchmark program is one file).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

namespace kestrival::bench {
namespace detail {
inline thread_local std::uint64_t allocations = 0;
}  // namespace detail

// Allocations made so far by the calling thread.
inline std::uint64_t thread_allocations() {
  return detail::allocations;
}

}  // namespace kestrival::bench

// GCC pairs the free() below with every inlined `new` it sees and calls the pair mismatched;
// in a replacement allocator that pairing is the point.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  ++kestrival::bench::detail::allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
