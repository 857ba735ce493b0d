/*
 * Creates scratch folders under a temporary parent and checks them against the real file system. A
 * created folder is private to its owner and lives as long as the object that holds it; dropping
 * that object deletes the folder with its content. A sweep over the parent then has to tell
 * abandoned folders from live and foreign ones, and a failed creation comes back as an error code.
 */
#include "kestrival/base/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::fs {
namespace {

namespace stdfs = std::filesystem;

TEST(ScratchDirTest, OwnerOnlyFolderRemovedWithItsContentWhenDropped) {
  testkit::TempDir parent;
  // Declared outside the inner block so the folder can still be looked up once its owner is gone.
  stdfs::path path;
  {
    auto first = ScratchDir::create(parent.path());
    auto second = ScratchDir::create(parent.path());
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first->path(), second->path());
    path = first->path();
    EXPECT_EQ(path.parent_path(), parent.path());
    EXPECT_EQ(path.filename().string().rfind(".tmp", 0), 0u);
    // Four characters of prefix plus six more make ten.
    EXPECT_EQ(path.filename().string().size(), 10u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    stdfs::create_directories(path / "a" / "b");
    std::ofstream(path / "a" / "b" / "file") << "x";

    // The move leaves the source with an empty path, so a single object still names the folder
    // when the block ends.
    ScratchDir moved = std::move(*first);
    EXPECT_TRUE(first->path().empty());
    EXPECT_EQ(moved.path(), path);
  }
  EXPECT_FALSE(stdfs::exists(path));
  EXPECT_TRUE(stdfs::is_empty(parent.path()));
}

TEST(ScratchDirTest, AbandonedFoldersGoAndOnesInUseOrNotMadeHereStay) {
  testkit::TempDir parent;
  const stdfs::path dead = testkit::abandoned_scratch_dir(parent.path());
  const stdfs::path also_dead = testkit::abandoned_scratch_dir(parent.path());
  ASSERT_TRUE(stdfs::exists(dead / "partial"));
  ASSERT_TRUE(stdfs::exists(also_dead));
  auto live = ScratchDir::create(parent.path());
  ASSERT_TRUE(live);
  std::ofstream(live->path() / "work") << "in progress";
  // The name has the same prefix and length as a real one, so the sweep cannot decide by name
  // alone.
  const stdfs::path foreign = parent / ".tmpAbCd12";  // another program's, with a name alike
  stdfs::create_directories(foreign);

  ScratchDir::remove_abandoned(parent.path());
  EXPECT_FALSE(stdfs::exists(dead));
  EXPECT_FALSE(stdfs::exists(also_dead));
  EXPECT_TRUE(stdfs::exists(live->path() / "work"));
  EXPECT_TRUE(stdfs::exists(foreign));

  ScratchDir::remove_abandoned(parent / "missing");  // nothing to do, no failure
}

TEST(ScratchDirTest, MissingParentGivesTheSystemsError) {
  testkit::TempDir parent;
  auto made = ScratchDir::create(parent / "missing");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), std::error_code(ENOENT, std::system_category()));
}

}  // namespace
}  // namespace kestrival::fs
