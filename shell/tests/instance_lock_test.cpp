#include "kestrival/shell/instance_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/write_refusal.hpp"

namespace kestrival::shell {
namespace {

TEST(InstanceLock, OneHolderPerDataFolderUntilItGoes) {
  testkit::TempDir dir;
  const auto folder = dir.path() / "data" / "kestrival";
  {
    auto first = InstanceLock::acquire(folder);
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    auto second = InstanceLock::acquire(folder);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().cause, InstanceLock::Cause::HeldElsewhere) << second.error().text;
    EXPECT_TRUE(InstanceLock::acquire(dir.path() / "other")) << "another folder is free";
  }
  EXPECT_TRUE(InstanceLock::acquire(folder)) << "free again once the holder went";
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The data folder's lock file that cannot be opened (root's 0600 file left by a start under
// sudo, a link) is replaced, never followed: the lock is taken, and held against the next
// start. The configuration folder's is left as it is and only fails.
TEST(InstanceLock, ADataFolderLockFileThatCannotBeOpenedIsReplaced) {
  // Root opens any file: without the override it obeys modes as the user does (this test runs
  // in a process of its own).
  ASSERT_TRUE(testkit::obey_file_modes());
  testkit::TempDir dir;
  const auto elsewhere = dir.path() / "elsewhere.lock";
  std::ofstream(elsewhere) << "another folder's";
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> leave;
  };
  const Case cases[] = {
      {"a file that cannot be opened",
       [](const auto& p) {
         std::ofstream(p) << "";
         ::chmod(p.c_str(), 0);
       }},
      {"a link to another folder's lock",
       [&](const auto& p) { std::filesystem::create_symlink(elsewhere, p); }},
      {"a dangling link",
       [](const auto& p) { std::filesystem::create_symlink("/nonexistent", p); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto folder = dir.path() / std::to_string(++n);
    std::filesystem::create_directory(folder);
    const auto file = folder / instance_lock_name;
    c.leave(file);
    auto config = InstanceLock::acquire(folder, InstanceLock::Folder::Existing);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().cause, InstanceLock::Cause::Unavailable);

    auto first = InstanceLock::acquire(folder);
    ASSERT_TRUE(first) << first.error().text;
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto second = InstanceLock::acquire(folder);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().cause, InstanceLock::Cause::HeldElsewhere) << second.error().text;
  }
  EXPECT_EQ(contents(elsewhere), "another folder's");
}

// A folder at the lock file's name is nobody's leftover to remove: the data folder's lock is
// then not to be had.
TEST(InstanceLock, AFolderAtTheLockFilesNameIsKeptAndTheLockFails) {
  testkit::TempDir dir;
  const auto folder = dir.path() / "data";
  std::filesystem::create_directories(folder / instance_lock_name);
  auto lock = InstanceLock::acquire(folder);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().cause, InstanceLock::Cause::Unavailable);
  EXPECT_EQ(lock.error().text,
            "cannot open " + (folder / instance_lock_name).string() + ": Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(folder / instance_lock_name));
}

}  // namespace
}  // namespace kestrival::shell
