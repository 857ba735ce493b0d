// The simulated mouse's reading of an image file: it takes into a slot exactly the images the
// client would check and upload, with their hash and version.
#include "kestrival/sim/image_slots.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "kestrival/protocol/smp.hpp"
#include "kestrival/testkit/mcuboot_image.hpp"

namespace kestrival::sim {
namespace {

void put_le(Bytes& file, std::size_t at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i)
    file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The SHA-256 TLV's value written again for the file's hashed range as it now reads, so that
// only the header's own rules can refuse the file. The TLV follows its area's 4-byte info.
void rehash(Bytes& file, std::size_t hashed_size) {
  const auto digest =
      testkit::mcuboot_digest(testkit::McubootHash::Sha256, std::span(file).first(hashed_size));
  std::copy(digest.begin(), digest.end(),
            file.begin() + static_cast<std::ptrdiff_t>(hashed_size + 8));
}

TEST(ReadMcubootImage, TakesWhatTheClientTakes) {
  struct Case {
    const char* name;
    testkit::McubootImageOptions options;
    std::function<void(const testkit::McubootImage&, Bytes&)> change;
    bool taken;
  };
  const Case cases[] = {
      {"a 32-byte header and a body",
       {.header_size = 32, .body = testkit::pattern_bytes(40, 1)},
       [](auto&, auto&) {},
       true},
      {"an empty body", {.header_size = 32, .body = {}}, [](auto&, auto&) {}, false},
      {"a header size of 16, the same hashed range",
       {.header_size = 32, .body = testkit::pattern_bytes(40, 2)},
       [](auto& built, auto& file) {
         put_le(file, 8, 16, 2);
         put_le(file, 12, 40 + 16, 4);
         rehash(file, built.hashed_size);
       },
       false},
      {"a hashed range past the end",
       {.header_size = 32, .body = testkit::pattern_bytes(40, 3)},
       [](auto& built, auto& file) { file.resize(built.hashed_size - 1); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto built = testkit::build_mcuboot_image(c.options);
    Bytes file = built.bytes;
    c.change(built, file);
    const auto read = read_mcuboot_image(file);
    EXPECT_EQ(read.has_value(), c.taken);
    const auto own_hash =
        testkit::mcuboot_digest(testkit::McubootHash::Sha256,
                                std::span(file).first(std::min(built.hashed_size, file.size())));
    EXPECT_EQ(protocol::smp::matches_mcuboot_image(file, own_hash), c.taken);
  }
}

TEST(ReadMcubootImage, ReadsTheHashAndTheVersion) {
  const auto built = testkit::build_mcuboot_image({.body = testkit::pattern_bytes(100, 4),
                                                   .version_major = 3,
                                                   .version_minor = 1,
                                                   .version_revision = 7,
                                                   .version_build = 12});
  const auto read = read_mcuboot_image(built.bytes);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->hash, built.hash);
  EXPECT_EQ(read->version, "3.1.7.12");
}

}  // namespace
}  // namespace kestrival::sim
