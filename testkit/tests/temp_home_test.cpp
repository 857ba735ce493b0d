/*
 * Checks that the scoped helpers undo their changes to the environment and the file system. Each
 * test lets the helper live and die in an inner block and looks again after it, with any path or
 * earlier value it compares kept outside.
 */
#include "kestrival/testkit/temp_home.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace kestrival::testkit {
namespace {

// Copies the value, so it outlives a later setenv, and keeps an unset variable apart from an empty
// one.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScopedEnv, RestoresFirstValueOfEachNameAndRemovesNewOnes) {
  ::setenv("KESTRIVAL_TEST_SET", "before", 1);
  ::unsetenv("KESTRIVAL_TEST_NEW");
  {
    ScopedEnv scoped;
    // The value to restore is "before", from ahead of the first call, not "one".
    scoped.set("KESTRIVAL_TEST_SET", "one").set("KESTRIVAL_TEST_SET", "two");
    scoped.set("KESTRIVAL_TEST_NEW", "x").unset("KESTRIVAL_TEST_NEW");
    EXPECT_EQ(env("KESTRIVAL_TEST_SET"), "two");
    EXPECT_EQ(env("KESTRIVAL_TEST_NEW"), std::nullopt);
    // Left set at the end of the block, so the last check shows the destructor removing it.
    scoped.set("KESTRIVAL_TEST_NEW", "y");
  }
  EXPECT_EQ(env("KESTRIVAL_TEST_SET"), "before");
  EXPECT_EQ(env("KESTRIVAL_TEST_NEW"), std::nullopt);
  ::unsetenv("KESTRIVAL_TEST_SET");
}

TEST(TempDir, IsEmptyAndRemovedWithItsContent) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    EXPECT_TRUE(std::filesystem::is_empty(kept));
    std::filesystem::create_directories(dir / "a" / "b");
    std::ofstream(dir / "a" / "b" / "file") << "data";
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(TempHome, PointsHomeXdgAndTmpdirIntoItselfThenRestores) {
  // An optional, so the final comparison also holds where the variable was unset.
  const auto home_before = env("HOME");
  const auto tmpdir_before = env("TMPDIR");
  std::filesystem::path root;
  {
    TempHome home;
    root = home.home();
    EXPECT_EQ(env("HOME"), root.string());
    EXPECT_EQ(env("XDG_CONFIG_HOME"), (root / ".config").string());
    EXPECT_EQ(env("XDG_DATA_HOME"), (root / ".local/share").string());
    EXPECT_EQ(env("XDG_CACHE_HOME"), (root / ".cache").string());
    EXPECT_EQ(env("TMPDIR"), (root / "tmp").string());
    for (const auto& dir : {home.config_dir(), home.data_dir(), home.cache_dir(), home.tmp_dir()}) {
      EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
    }
    TempDir inside;  // follows the new TMPDIR
    EXPECT_EQ(inside.path().parent_path(), home.tmp_dir());
  }
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_EQ(env("HOME"), home_before);
  EXPECT_EQ(env("TMPDIR"), tmpdir_before);
}

}  // namespace
}  // namespace kestrival::testkit
