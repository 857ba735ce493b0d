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
    EXPECT_EQ(path.filename().string().size(), 10u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    stdfs::create_directories(path / "a" / "b");
    std::ofstream(path / "a" / "b" / "file") << "x";

    ScratchDir moved = std::move(*first);
    EXPECT_TRUE(first->path().empty());
    EXPECT_EQ(moved.path(), path);
  }
  EXPECT_FALSE(stdfs::exists(path));
  EXPECT_TRUE(stdfs::is_empty(parent.path()));
}

TEST(ScratchDirTest, MissingParentGivesTheSystemsError) {
  testkit::TempDir parent;
  auto made = ScratchDir::create(parent / "missing");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), std::error_code(ENOENT, std::system_category()));
}

}  // namespace
}  // namespace kestrival::fs
