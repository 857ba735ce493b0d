// Heap use of typed reading from text, counted by a replaced global operator new. A binary of
// its own, so that no other test runs under the counting allocator.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "kestrival/base/json.hpp"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};
std::atomic<std::size_t> allocations{0};

}  // namespace

// GCC pairs the free() below with every inlined `new` it sees and calls the pair mismatched;
// in a replacement allocator that pairing is the point.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  ++allocations;
  const std::size_t now = live_bytes += malloc_usable_size(p);
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr) live_bytes -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace kestrival::json {
namespace {

struct Version {
  std::string version;
};

Status read_json(Input in, Version& out) {
  return ObjectReader(in, "struct Version").required("version", out.version).finish();
}

struct Release {
  std::string version;
  std::string notes;
};

Status read_json(Input in, Release& out) {
  return ObjectReader(in, "struct Release")
      .required("version", out.version)
      .required("notes", out.notes)
      .finish();
}

struct Usage {
  std::size_t peak_bytes = 0;
  std::size_t allocations = 0;
};

// Heap bytes at the peak above what was live before, and allocations, for one read of a T.
template <class T>
Usage read_counted(const std::string& text, T& out) {
  const std::size_t before = live_bytes.load();
  const std::size_t allocated_before = allocations.load();
  peak_bytes = before;
  auto read = read_text<T>(text);
  const Usage usage{peak_bytes.load() - before, allocations.load() - allocated_before};
  EXPECT_TRUE(read.has_value()) << read.error().display();
  if (read) out = std::move(*read);
  return usage;
}

std::string beside_small_values(std::size_t bytes) {
  std::string text = R"({"history": [)";
  while (text.size() < bytes)
    text += R"([1, true, "a", null, {"k": -2.5e3}], )";
  return text + R"(0], "version": "1.4.0", "more": {"x": ["y"]}})";
}

// Members the record does not use are checked and skipped, never built: the record's own
// allocations are all there are, however large the rest of the document.
TEST(JsonReadAllocation, UnusedMembersAllocateNothing) {
  for (const std::size_t bytes : {std::size_t{1} << 10, std::size_t{4} << 20}) {
    SCOPED_TRACE(bytes);
    const std::string text = beside_small_values(bytes);
    Version read;
    const Usage usage = read_counted(text, read);
    EXPECT_EQ(read.version, "1.4.0");
    EXPECT_LE(usage.allocations, 8u);
    EXPECT_LE(usage.peak_bytes, std::size_t{4096});
  }
}

// A large string is decoded once, into the field that keeps it.
TEST(JsonReadAllocation, LargeStringIsHeldOnce) {
  const std::size_t notes_bytes = std::size_t{8} << 20;
  const std::string text =
      R"({"version": "1.4.0", "notes": ")" + std::string(notes_bytes, 'n') + R"("})";
  Release read;
  const Usage usage = read_counted(text, read);
  EXPECT_EQ(read.notes.size(), notes_bytes);
  EXPECT_LE(usage.peak_bytes, notes_bytes + notes_bytes / 8);
}

}  // namespace
}  // namespace kestrival::json
