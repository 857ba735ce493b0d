#include "kestrival/shell/instance_lock.hpp"

#include <gtest/gtest.h>

#include "kestrival/testkit/temp_home.hpp"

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

}  // namespace
}  // namespace kestrival::shell
