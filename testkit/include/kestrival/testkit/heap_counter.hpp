// Heap use as a counting allocator sees it. Linking the object library `testkit-heap-counter`
// replaces the binary's global operator new and delete with ones that count live heap bytes (as
// malloc_usable_size gives them), their peak and the allocations; only binaries that measure
// heap use link it, so no other test runs under it.
#pragma once

#include <cstddef>

namespace kestrival::testkit::heap {

struct Use {
  std::size_t peak_bytes = 0;   // at the peak, above what was live before
  std::size_t allocations = 0;  // calls of operator new
};

std::size_t live_bytes();
std::size_t allocations();
std::size_t peak_bytes();
// The peak starts again from what is live now.
void restart_peak();

// The heap use of one call of `work`.
template <class Work>
Use measure(Work&& work) {
  const std::size_t before = live_bytes();
  const std::size_t allocated_before = allocations();
  restart_peak();
  work();
  return Use{peak_bytes() - before, allocations() - allocated_before};
}

}  // namespace kestrival::testkit::heap
