// Heap use of typed reading from text, counted by the testkit's counting allocator. A binary of
// its own, so that no other test runs under it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kestrival/base/json.hpp"
#include "kestrival/testkit/heap_counter.hpp"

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

using testkit::heap::Use;

// The heap use of one read of `text` as a T, kept in `out`.
template <class T>
Use read_counted(const std::string& text, T& out) {
  std::optional<Result<T, Error>> read;
  const Use use = testkit::heap::measure([&] { read.emplace(read_text<T>(text)); });
  EXPECT_TRUE(read->has_value()) << read->error().display();
  if (*read) out = std::move(**read);
  return use;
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
    const Use usage = read_counted(text, read);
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
  const Use usage = read_counted(text, read);
  EXPECT_EQ(read.notes.size(), notes_bytes);
  EXPECT_LE(usage.peak_bytes, notes_bytes + notes_bytes / 8);
}

}  // namespace
}  // namespace kestrival::json
