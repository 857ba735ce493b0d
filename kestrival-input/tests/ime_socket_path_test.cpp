// Where the input-method bridge listens.
#include <gtest/gtest.h>

#include "kestrival/input/ime/socket_path.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::input::ime {
namespace {

TEST(ImeSocketPath, EnvironmentThenTheDataFolder) {
  testkit::TempHome home;
  testkit::ScopedEnv env;
  env.set("KESTRIVAL_IME_SOCK", "/run/user/elsewhere/ime.sock");
  auto got = ime_socket_path();
  EXPECT_EQ(got.path, "/run/user/elsewhere/ime.sock");
  EXPECT_FALSE(got.app_folder) << "a folder the user named is not the application's";

  // An empty value is not the same as an unset variable, yet it must lead to the same place: the
  // variable is still present here, but the path moves under home.data_dir() and app_folder turns
  // from false to true.
  env.set("KESTRIVAL_IME_SOCK", "");
  got = ime_socket_path();
  EXPECT_EQ(got.path, home.data_dir() / "kestrival" / "ime.sock") << "empty counts as unset";
  EXPECT_TRUE(got.app_folder);
}

}  // namespace
}  // namespace kestrival::input::ime
