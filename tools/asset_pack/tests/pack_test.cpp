/*
 * Exercises the asset packer stage by stage: placing keys with a perfect hash, building the table,
 * gathering input files from a folder, and writing the assembly that embeds a finished table. Each
 * stage gets its own small input, so a failure points at one stage. The hash test repeats the
 * lookup arithmetic by hand, while the table test reads header bytes at fixed offsets.
 */
#include "kestrival/asset_pack/pack.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "kestrival/asset_pack/format.hpp"
#include "kestrival/base/scratch_dir.hpp"
#include "perfect_hash.hpp"

namespace kestrival::asset_pack {
namespace {

namespace stdfs = std::filesystem;

void write(const stdfs::path& path, std::string_view text) {
  stdfs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are on file before
  // collect() reads them.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(PerfectHash, GivesEveryKeyItsOwnSlotAtAnySize) {
  for (std::size_t n : {1u, 2u, 3u, 15u, 64u, 1000u, 5000u}) {
    SCOPED_TRACE(n);
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i)
      keys.push_back("/assets/chunk-" + std::to_string(i) + ".js");
    auto index = build_perfect_hash(keys);
    ASSERT_TRUE(index);
    const auto buckets = static_cast<std::uint32_t>(index->displacements.size());
    std::set<std::uint32_t> slots;
    for (std::size_t i = 0; i < n; ++i) {
      // The slot the reader computes is the slot the packer chose.
      const KeyHash h = hash_key(index->seed, keys[i]);
      const auto [d1, d2] = index->displacements[h.bucket % buckets];
      const std::uint32_t slot = displaced_slot(h, d1, d2, static_cast<std::uint32_t>(n));
      EXPECT_EQ(slot, index->slot_of[i]);
      slots.insert(slot);
    }
    // Two keys sharing a slot would leave the set smaller than n.
    EXPECT_EQ(slots.size(), n);
  }
}

TEST(Pack, IsDeterministicAndRefusesRepeatedKeys) {
  const std::vector<SourceFile> files = {{"/index.html", {'a'}}, {"/app.js", {'b', 'c'}}};
  EXPECT_EQ(pack(files).value(), pack(files).value());
  // The repeated keys are neither adjacent nor equal in content, so the refusal must rest on the
  // key alone.
  const std::vector<SourceFile> repeated = {{"/a", {}}, {"/b", {}}, {"/a", {'x'}}};
  EXPECT_EQ(pack(repeated).error(), "repeated key /a");
}

TEST(Pack, HeaderAnnouncesEntriesAndScriptHashes) {
  const std::vector<SourceFile> files = {
      {"/index.html", {'<'}}, {"/a.js", {'1'}}, {"/b.mjs", {'2'}}, {"/c.css", {'3'}}};
  const auto table = pack(files).value();
  ASSERT_GE(table.size(), kHeaderBytes);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(table.data()), 4), kMagic);
  // Each check reads a single byte, so the expected counts must stay below 256.
  EXPECT_EQ(table[16], 4);  // entries
  EXPECT_EQ(table[20], 1);  // buckets
  // Both /a.js and /b.mjs count as scripts; the HTML and CSS entries do not.
  EXPECT_EQ(table[24], 2);  // scripts
}

TEST(Collect, WalksTheFolderIntoSortedSlashKeys) {
  auto scratch = fs::ScratchDir::create(stdfs::temp_directory_path()).value();
  const auto root = scratch.path() / "dist";
  write(root / "index.html", "home");
  write(root / "assets/b.js", "b");
  write(root / "assets/a.css", "a");
  write(root / "assets/deep/x.png", "x");
  stdfs::create_directories(root / "empty");
  stdfs::create_symlink(root / "index.html", root / "linked.html");
  // Opening a FIFO for reading normally blocks until a writer appears, so a walk that opened it
  // would hang here.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);  // skipped, never opened

  auto files = collect(root).value();
  std::vector<std::string> keys;
  for (const auto& file : files)
    keys.push_back(file.key);
  EXPECT_THAT(keys, testing::ElementsAre("/assets/a.css", "/assets/b.js", "/assets/deep/x.png",
                                         "/index.html", "/linked.html"));
  EXPECT_EQ(files[3].bytes, (std::vector<std::uint8_t>{'h', 'o', 'm', 'e'}));
  // The link is listed under its own name but carries its target's bytes.
  EXPECT_EQ(files[4].bytes, files[3].bytes);
  EXPECT_FALSE(collect(root / "missing"));
}

TEST(Assembly, QuotesThePathAndDefinesBothSymbols) {
  // Unescaped, the path holds we"ird\dir; the directive must put a backslash before both the quote
  // and the backslash.
  const auto text = assembly("table", "/tmp/we\"ird\\dir/t.bin");
  EXPECT_THAT(text, testing::HasSubstr(".incbin \"/tmp/we\\\"ird\\\\dir/t.bin\"\n"));
  EXPECT_THAT(text, testing::HasSubstr("table_start:\n"));
  EXPECT_THAT(text, testing::HasSubstr("table_end:\n"));
  // On GNU toolchains this section marks the object as not needing an executable stack.
  EXPECT_THAT(text, testing::HasSubstr(".note.GNU-stack"));
}

}  // namespace
}  // namespace kestrival::asset_pack
