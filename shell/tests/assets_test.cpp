/*
 * Tests the lookup of packed web assets against three sources: a fixture table linked into the
 * test binary, tables packed in memory, and the program's own embedded table. get fetches exactly
 * one key, while lookup adds fallbacks that end at /index.html and supplies the MIME type. Packed
 * keeps the bytes alive and can find and patch single fields of an entry record, which lets the
 * corruption test damage one file and show that its neighbours still unpack. Tables are opened
 * after the patching, since they refer to the bytes they were given.
 */
#include "kestrival/shell/assets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "kestrival/asset_pack/format.hpp"
#include "kestrival/asset_pack/pack.hpp"
#include "kestrival/base/crypto.hpp"
#include "kestrival/base/fs.hpp"
#include "kestrival/testkit/log_capture.hpp"

// These two symbols mark the first byte of the linked-in table and the position just past its last
// byte. Their addresses matter, so they are declared as arrays, not pointers.
extern "C" const std::uint8_t kestrival_fixture_assets_start[];
extern "C" const std::uint8_t kestrival_fixture_assets_end[];

namespace kestrival::shell::assets {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Without the environment variable the path is relative, so the test must then run from the source
// root.
std::filesystem::path fixture_dir() {
  const char* source = std::getenv("KESTRIVAL_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "shell/tests/fixtures/assets";
}

Bytes fixture_file(std::string_view relative) {
  return fs::read_file_bounded(fixture_dir() / relative, 1 << 20).value();
}

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Opened once on first use and shared by the tests, which only read it.
const AssetTable& fixture_table() {
  static const AssetTable table =
      AssetTable::open({kestrival_fixture_assets_start, kestrival_fixture_assets_end}).value();
  return table;
}

// The table's bytes must outlive it, so tests keep both.
struct Packed {
  Bytes bytes;
  AssetTable table() const { return AssetTable::open(bytes).value(); }

  // Where the entry record of `key` sits in `bytes`.
  std::size_t entry_at(std::string_view key) const {
    using namespace asset_pack;
    // Reads four bytes, lowest first: 2c 01 00 00 gives 0x12c, or 300. The top byte is widened to
    // unsigned first, so that shifting it by 24 cannot run into the sign bit of an int.
    auto u32 = [&](std::size_t at) {
      return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
             std::uint32_t{bytes[at + 3]} << 24;
    };
    // The header holds the entry count at offset 16 and the bucket count at offset 20; the entry
    // records start after the buckets.
    const std::size_t entries = kHeaderBytes + u32(20) * kBucketBytes;
    for (std::uint32_t i = 0; i < u32(16); ++i) {
      const std::size_t at = entries + i * kEntryBytes;
      // A record begins with the key's offset and length. The corruption cases use the fields
      // after these: stream offset at 8, stream length at 12 and unpacked length at 16.
      if (std::string_view(reinterpret_cast<const char*>(&bytes[u32(at)]), u32(at + 4)) == key) {
        return at;
      }
    }
    // The zero returned after this is no valid entry position; it merely lets the test, already
    // marked as failed, carry on.
    ADD_FAILURE() << "no entry " << key;
    return 0;
  }
  // Writes in the byte order that get_u32 reads, so a field can be read, adjusted and put back.
  void set_u32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::uint32_t get_u32(std::size_t at) const {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
  }
};

Packed pack_table(std::vector<asset_pack::SourceFile> files) {
  return {asset_pack::pack(files, {.quality = 5, .window_bits = 22}).value()};
}

// A fixed seed gives the same bytes on each run, and random bytes hardly compress, so the packed
// stream stays about as long as the input.
Bytes noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out)
    b = static_cast<std::uint8_t>(gen());
  return out;
}

Bytes script_text(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += "export const v" + std::to_string(i) + " = " + std::to_string(i * 7919 % 1000) + ";\n";
  return bytes_of(text);
}

TEST(AssetLookup, ResolvesRequestsInTheFallbackOrder) {
  struct Case {
    const char* request;
    const char* served;
    const char* mime;
  };
  // Queries and fragments are cut off, and a missing leading slash is tolerated. A name without an
  // extension may find its .html file or its folder's index.html. Keys are case-sensitive, so
  // /ASSETS/APP.JS falls through to the index page, as unknown routes do.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
      {"/index.html#/hud", "/index.html", "text/html"},
      {"/assets/app.js?v=3", "/assets/app.js", "text/javascript"},
      {"assets/style.css", "/assets/style.css", "text/css"},
      {"/assets/logo.png", "/assets/logo.png", "image/png"},
      {"/docs", "/docs.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      {"/guide/", "/index.html", "text/html"},
      {"/settings/voice", "/index.html", "text/html"},
      {"/assets/App-missing0.js", "/index.html", "text/html"},
      {"/ASSETS/APP.JS", "/index.html", "text/html"},
      {"/../index.html", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto asset = fixture_table().lookup(c.request);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->key, c.served);
    EXPECT_EQ(asset->mime, c.mime);
    // The leading slash has to go, because joining a path with an absolute one would discard the
    // fixture folder.
    EXPECT_EQ(asset->bytes, fixture_file(std::string_view(c.served).substr(1)));
  }
}

TEST(AssetLookup, EveryPackedFileComesBackByItsKey) {
  const auto files = asset_pack::collect(fixture_dir()).value();
  // The exact count keeps the loop from passing on an empty folder, and must change when a fixture
  // file is added.
  ASSERT_EQ(files.size(), 6u);
  EXPECT_EQ(fixture_table().size(), files.size());
  for (const auto& file : files) {
    SCOPED_TRACE(file.key);
    EXPECT_EQ(fixture_table().get(file.key), file.bytes);
    EXPECT_EQ(fixture_table().get(std::string_view(file.key).substr(1)), file.bytes);
  }
  // get accepts a key with or without its leading slash but tries no fallback, so /docs fails here
  // although lookup serves it.
  EXPECT_FALSE(fixture_table().get("/docs"));
  EXPECT_FALSE(fixture_table().get("/index.htm"));
  EXPECT_FALSE(fixture_table().get("//index.html"));
}

TEST(AssetLookup, LogsEachMissAndFailsOnlyWithoutIndexHtml) {
  auto packed = pack_table({{"/app.js", bytes_of("x")}});
  const auto table = packed.table();
  testkit::LogCapture log("kestrival_client=debug");
  EXPECT_FALSE(table.lookup("/route"));
  EXPECT_THAT(log.lines_with("asset not found: /route"), testing::SizeIs(1));
  // One failed lookup writes four debug lines, and just one of them names the request itself.
  EXPECT_THAT(log.lines_with("DEBUG"), testing::SizeIs(4));
  ASSERT_TRUE(table.lookup("/app.js"));
  // A table without files still opens; only the lookup comes back empty.
  EXPECT_FALSE(pack_table({}).table().lookup("/"));
}

// The text comes to about 349 kB and compresses well, while the noise does not, so both long
// output and long input streams are covered.
TEST(AssetLookup, LargeFilesCrossManyWorkBuffers) {
  Bytes text;
  for (int i = 0; i < 20000; ++i) {
    const auto line = "line " + std::to_string(i) + " 语音\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  const Bytes random = noise(100000, 7);
  auto packed = pack_table({{"/index.html", text}, {"/big.bin", random}, {"/empty.txt", {}}});
  const auto table = packed.table();
  EXPECT_EQ(table.get("/index.html"), text);
  EXPECT_EQ(table.get("/big.bin"), random);
  // An empty file is a present value holding no bytes, distinct from a key that is not found.
  EXPECT_EQ(table.get("/empty.txt"), Bytes{});
}

TEST(AssetLookup, ACorruptEntryIsMissingAndTheOthersStillServe) {
  const std::vector<asset_pack::SourceFile> files = {
      {"/index.html", bytes_of("<p>home</p>")},
      {"/assets/app.js", script_text(3000)},
      {"/assets/style.css", bytes_of(std::string(5000, 'a'))},
  };
  struct Case {
    const char* name;
    void (*corrupt)(Packed& packed, std::size_t entry);
  };
  // Each case edits one field or byte of a single entry. The lengths are off by just one to catch
  // loose end checks, and the offset 0xfffffff0 is so high that adding 16 in 32-bit arithmetic
  // would wrap to zero.
  const Case cases[] = {
      {"flipped byte mid-stream",
       [](Packed& p, std::size_t e) { p.bytes[p.get_u32(e + 8) + p.get_u32(e + 12) / 2] ^= 0x5a; }},
      {"stream cut short",
       [](Packed& p, std::size_t e) { p.set_u32(e + 12, p.get_u32(e + 12) - 1); }},
      {"bytes after the stream",
       [](Packed& p, std::size_t e) { p.set_u32(e + 12, p.get_u32(e + 12) + 1); }},
      {"unpacks longer than stored",
       [](Packed& p, std::size_t e) { p.set_u32(e + 16, p.get_u32(e + 16) - 1); }},
      {"unpacks shorter than stored",
       [](Packed& p, std::size_t e) { p.set_u32(e + 16, p.get_u32(e + 16) + 1); }},
      {"stream outside the table", [](Packed& p, std::size_t e) { p.set_u32(e + 8, 0xfffffff0); }},
      {"stream of zero bytes", [](Packed& p, std::size_t e) { p.set_u32(e + 12, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto packed = pack_table(files);
    c.corrupt(packed, packed.entry_at("/assets/app.js"));
    // Opening succeeds despite the damage, so the fault has to be noticed when the entry is read.
    const auto table = packed.table();
    EXPECT_FALSE(table.get("/assets/app.js"));
    auto served = table.lookup("/assets/app.js");
    ASSERT_TRUE(served);
    // The failed script is answered with the index page and its MIME type, the same as for an
    // unknown route.
    EXPECT_EQ(served->key, "/index.html");
    EXPECT_EQ(served->mime, "text/html");
    EXPECT_EQ(table.get("/assets/style.css"), files[2].bytes);
    EXPECT_EQ(table.get("/index.html"), files[0].bytes);
  }
}

TEST(AssetLookup, OpenRefusesWhatIsNotATable) {
  auto good = pack_table({{"/index.html", bytes_of("x")}});
  Bytes bad_magic = good.bytes;
  // Offset 0 belongs to the magic, offset 4 to the format version and offset 20 to the bucket
  // count; the cut keeps only the first 40 bytes.
  bad_magic[0] = 'X';
  Bytes other_version = good.bytes;
  other_version[4] = 2;
  Bytes cut(good.bytes.begin(), good.bytes.begin() + 40);
  Bytes no_buckets = good.bytes;
  no_buckets[20] = 0;
  for (const Bytes& bytes : {Bytes{}, Bytes(31, 0), bad_magic, other_version, cut, no_buckets}) {
    EXPECT_FALSE(AssetTable::open(bytes));
  }
  // The unedited bytes open, so the refusals above come from the edits.
  EXPECT_TRUE(AssetTable::open(good.bytes));
}

TEST(AssetLookup, ScriptHashesCoverTheScripts) {
  const auto app = fixture_file("assets/app.js");
  const std::string expected = "'sha256-" + crypto::base64_encode(crypto::sha256(app)) + "'";
  EXPECT_THAT(fixture_table().script_hashes(), testing::ElementsAre(expected));
  // A SHA-256 digest of 32 bytes takes 44 base64 characters; the sha256- prefix adds 7 and the
  // quotes 2, which makes 53.
  EXPECT_EQ(expected.size(), 53u);
}

TEST(AssetMime, ByExtensionOfTheKey) {
  // The extension is matched without regard to case and only within the last path segment. A
  // leading dot, as in /.png, does not start an extension, and a trailing dot leaves an empty one.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/a/b.JS", "text/javascript"},
      {"/x.mjs", "text/javascript"},
      {"/s.css", "text/css"},
      {"/i.png", "image/png"},
      {"/i.svg", "image/svg+xml"},
      {"/f.woff2", "font/woff2"},
      {"/d.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/.png", "application/octet-stream"},
      {"/dir.png/file", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
  };
  for (const auto& [key, mime] : cases)
    EXPECT_EQ(mime_type(key), mime) << key;
}

TEST(EmbeddedAssets, ServeAPageAtTheRoot) {
  // Uses the assets built into the program, whose content may change, so only the key, the type
  // and a piece of markup are checked.
  auto page = embedded().lookup("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->key, "/index.html");
  EXPECT_EQ(page->mime, "text/html");
  EXPECT_THAT(std::string(page->bytes.begin(), page->bytes.end()), testing::HasSubstr("<html"));
}

}  // namespace
}  // namespace kestrival::shell::assets
