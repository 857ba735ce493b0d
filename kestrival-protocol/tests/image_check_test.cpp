/*
 * Checks sha256_bytes and matches_mcuboot_image, which compares an image file with a slot hash.
 * Written-out digests anchor both functions first. Images from build_mcuboot_image then go through
 * a table in which each row may alter a copy of the file and returns the slot hash to compare it
 * with. Several refusal rows compute that hash over the altered bytes, so a differing digest
 * cannot be what explains the refusal. The fuzz seeds at the end must match the hash held in their
 * own last bytes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "kestrival/protocol/smp.hpp"
#include "kestrival/testkit/fuzz_seeds.hpp"
#include "kestrival/testkit/hex_bytes.hpp"
#include "kestrival/testkit/mcuboot_image.hpp"

namespace kestrival::protocol::smp {
namespace {

using testkit::build_mcuboot_image;
using testkit::hex;
using testkit::mcuboot_digest;
using testkit::McubootHash;
using testkit::McubootImage;
using testkit::McubootImageOptions;

// Header of 32 bytes (no padding), body 01 02 03 04, no protected TLVs, nothing after it.
const Bytes kTinyImage = hex(
    "3D B8 F3 96 00 00 00 00 20 00 00 00 04 00 00 00 00 00 00 00 01 02 03 00 00 00 00 00 00 00 00 "
    "00 01 02 03 04");

template <std::size_t N>
Bytes bytes_of(const std::array<std::uint8_t, N>& digest) {
  return Bytes(digest.begin(), digest.end());
}

TEST(Sha256Bytes, KnownDigests) {
  EXPECT_EQ(bytes_of(sha256_bytes({})),
            hex("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
  const Bytes abc{'a', 'b', 'c'};
  EXPECT_EQ(bytes_of(sha256_bytes(abc)),
            hex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
}

// The digests are written out rather than computed, so this test does not lean on the testkit's
// hashing. The 32-byte header and 4 body bytes make the whole 36-byte file the hashed range.
TEST(MatchesMcubootImage, KnownImageAgainstEachDigestLength) {
  struct Case {
    const char* name;
    Bytes slot_hash;
    bool match;
  };
  // The 20-byte row is a correct prefix of the SHA-256 and still must not match: a slot hash
  // counts only at a full digest length.
  const Case cases[] = {
      {"SHA-256", hex("AA47F9129C55930D4784E145CC2E48B14A8E19394A77B2D741AE18ACA0ED9241"), true},
      {"SHA-384",
       hex("0F9AD17F0C8E63D7FDBDF0640048682255F45F2C7FDA635E9537890900DD04CDFAB5DED1B7BB04294987D7"
           "6C4FF899B4"),
       true},
      {"SHA-512",
       hex("F6E2C797DEF3DDBBB237382E405BF48FC2672B87A9E4A21EE2F06C29734F5D9A7F40CE93C66CAEF4499CEF"
           "1F1C568FE55C30F288EE123FBB24F0D508172791FD"),
       true},
      {"SHA-256 with one bit off",
       hex("AA47F9129C55930D4784E145CC2E48B14A8E19394A77B2D741AE18ACA0ED9240"), false},
      {"the first 20 bytes of the SHA-256", hex("AA47F9129C55930D4784E145CC2E48B14A8E1939"), false},
      {"empty slot hash", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matches_mcuboot_image(kTinyImage, c.slot_hash), c.match);
  }
}

// Header and body take the first 0x200 + 5000 = 5512 bytes of the hashed range, and the protected
// TLVs fill the rest. The rows below rely on these two sizes for their offsets and ranges.
McubootImageOptions signed_image(McubootHash hash) {
  return {.header_size = 0x200,
          .body = testkit::pattern_bytes(5000, 1),
          .protected_tlvs = {{testkit::kMcubootTlvSecurityCounter, {1, 0, 0, 0}}},
          .hash = hash,
          .unprotected_tlvs = {{0x24, testkit::pattern_bytes(64, 2)}}};  // a signature's place
}

void put_u16le(Bytes& image, std::size_t at, std::uint16_t v) {
  image[at] = static_cast<std::uint8_t>(v);
  image[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32le(Bytes& image, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    image[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Case {
  const char* name;
  McubootHash kind;
  // Changes the file and returns the slot hash to compare it with.
  std::function<Bytes(const McubootImage& built, Bytes& file)> prepare;
  bool match;
};

const Case kCases[] = {
    {"SHA-256 slot hash", McubootHash::Sha256, [](auto& built, auto&) { return built.hash; }, true},
    {"SHA-384 slot hash", McubootHash::Sha384, [](auto& built, auto&) { return built.hash; }, true},
    {"SHA-512 slot hash", McubootHash::Sha512, [](auto& built, auto&) { return built.hash; }, true},
    {"the slot hash's length picks the digest", McubootHash::Sha256,
     [](auto& built, auto& file) {
       // The image was built with SHA-256, but this slot hash is a SHA-512 of the same range. It
       // matches only if the check picks the algorithm from the 64-byte length and not from the
       // image.
       return mcuboot_digest(McubootHash::Sha512, std::span(file).first(built.hashed_size));
     },
     true},
    {"bytes after the unprotected TLVs change nothing", McubootHash::Sha256,
     [](auto& built, auto& file) {
       file.insert(file.end(), 100, 0xEE);
       return built.hash;
     },
     true},
    {"a changed unprotected TLV changes nothing", McubootHash::Sha256,
     [](auto& built, auto& file) {
       file.back() ^= 0xFF;
       return built.hash;
     },
     true},
    {"a changed protected TLV breaks the match", McubootHash::Sha256,
     [](auto& built, auto& file) {
       file[built.hashed_size - 1] ^= 0x01;
       return built.hash;
     },
     false},
    {"a changed body byte breaks the match", McubootHash::Sha384,
     [](auto& built, auto& file) {
       file[0x200 + 17] ^= 0x80;
       return built.hash;
     },
     false},
    {"one byte short of the hashed range", McubootHash::Sha256,
     [](auto& built, auto& file) {
       // The slot hash is still right for the full image, but the sizes in the header now reach
       // one byte past the end of the file.
       file.resize(built.hashed_size - 1);
       return built.hash;
     },
     false},
    {"exactly the hashed range", McubootHash::Sha256,
     [](auto& built, auto& file) {
       file.resize(built.hashed_size);
       return built.hash;
     },
     true},
    {"31 bytes", McubootHash::Sha256,
     [](auto&, auto& file) {
       // One byte less than the 32-byte header. The hash is correct for these 31 bytes, so the
       // length itself has to cause the refusal.
       file.resize(31);
       return mcuboot_digest(McubootHash::Sha256, file);
     },
     false},
    {"wrong magic", McubootHash::Sha256,
     [](auto& built, auto& file) {
       // The magic is changed before hashing, so the digest agrees with the file and only the
       // magic can cause the refusal.
       file[0] ^= 0x01;
       return mcuboot_digest(McubootHash::Sha256, std::span(file).first(built.hashed_size));
     },
     false},
    {"header size 16", McubootHash::Sha256,
     [](auto& built, auto& file) {
       // Offset 8 holds the header size. The hash covers what the altered header describes, 16
       // bytes in place of 0x200 plus the same body and TLV lengths, so the refusal has to come
       // from the size being below 32.
       put_u16le(file, 8, 16);
       return mcuboot_digest(McubootHash::Sha256,
                             std::span(file).first(built.hashed_size - 0x200 + 16));
     },
     false},
    {"image body size 0", McubootHash::Sha256,
     [](auto& built, auto& file) {
       put_u32le(file, 12, 0);
       return mcuboot_digest(McubootHash::Sha256, std::span(file).first(built.hashed_size - 5000));
     },
     false},
    {"sizes beyond the file", McubootHash::Sha256,
     [](auto&, auto& file) {
       // The three sizes add up to 2^32 + 131069. A 32-bit sum would wrap to 131069, so the range
       // must be worked out without overflow before it is compared with the file size.
       put_u32le(file, 12, 0xFFFF'FFFF);
       put_u16le(file, 8, 0xFFFF);
       put_u16le(file, 10, 0xFFFF);
       return mcuboot_digest(McubootHash::Sha256, file);
     },
     false},
};

TEST(MatchesMcubootImage, BuiltImages) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto built = build_mcuboot_image(signed_image(c.kind));
    Bytes file = built.bytes;
    // prepare changes file in place, so it has to run before the comparison; built keeps the
    // untouched image.
    const Bytes slot_hash = c.prepare(built, file);
    EXPECT_EQ(matches_mcuboot_image(file, slot_hash), c.match);
  }
}

TEST(MatchesMcubootImage, ImageWithoutProtectedTlvs) {
  const auto built =
      build_mcuboot_image({.header_size = 32, .body = testkit::pattern_bytes(40, 3)});
  EXPECT_EQ(built.hashed_size, 72u);
  EXPECT_TRUE(matches_mcuboot_image(built.bytes, built.hash));
}

}  // namespace
}  // namespace kestrival::protocol::smp

namespace kestrival::protocol::smp {
namespace {

// The fuzz input: a byte that picks the slot hash's length, then the file. Every seed is an
// image whose hash TLV (the last bytes of the file) is its own hash.
TEST(ImageCheckFuzzSeeds, AreImagesThatMatchTheirOwnHash) {
  // The selector byte is taken modulo 4, so 5 picks 48 bytes. A remainder of 3 picks 20, which is
  // no digest length, so a seed that has to match needs a remainder of 0 to 2.
  static constexpr std::size_t kLengths[] = {32, 48, 64, 20};
  for (const auto& seed : testkit::fuzz_seeds("kestrival-protocol", "mcuboot_image")) {
    SCOPED_TRACE(seed.name);
    ASSERT_FALSE(seed.bytes.empty());
    const std::size_t length = kLengths[seed.bytes[0] % 4];
    const std::span<const std::uint8_t> file = std::span(seed.bytes).subspan(1);
    // Keeps the subtraction from file.end() below inside the file.
    ASSERT_GT(file.size(), length);
    const Bytes own_hash(file.end() - static_cast<std::ptrdiff_t>(length), file.end());
    EXPECT_TRUE(matches_mcuboot_image(file, own_hash));
  }
}

}  // namespace
}  // namespace kestrival::protocol::smp
