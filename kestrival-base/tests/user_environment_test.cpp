// The client's own environment settings stay the client's: a program started for the user gets
// the environment as the client found it.
#include "kestrival/base/user_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/testkit/env.hpp"

namespace kestrival::process {
namespace {

// What `command` (a shell told to print the variable) prints: its value, or "unset".
std::string printed(Command command, const std::string& name) {
  sync::Context ctx(sync::system_clock());
  auto out = command.args({"-c", "printf '%s' \"${" + name + "-unset}\""}).output(ctx, 4096);
  EXPECT_TRUE(out && out->status.success());
  return out ? out->stdout_bytes : "";
}

TEST(UserEnvironment, ProgramsForTheUserGetTheVariablesAsTheClientFoundThem) {
  struct Case {
    const char* name;
    std::optional<std::string> users;  // the user's own value when the client started
    const char* client_sees;
    const char* user_program_sees;
    const char* own_program_sees;
  };
  const Case cases[] = {
      {"KESTRIVAL_TEST_OWN_UNSET", std::nullopt, "client", "unset", "client"},
      {"KESTRIVAL_TEST_OWN_USERS", "mine", "mine", "mine", "mine"},
      {"KESTRIVAL_TEST_OWN_EMPTY", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::ScopedEnv env;
    if (c.users)
      env.set(c.name, *c.users);
    else
      env.unset(c.name);
    set_own_variable(c.name, "client");
    set_own_variable(c.name, "client");  // a second call changes nothing
    EXPECT_STREQ(std::getenv(c.name), c.client_sees);
    EXPECT_EQ(printed(user_program("sh"), c.name), c.user_program_sees);
    EXPECT_EQ(printed(Command("sh"), c.name), c.own_program_sees);
    const auto listed = user_environment();
    const bool has_it = std::ranges::any_of(listed, [&](const std::string& entry) {
      return entry.starts_with(std::string(c.name) + "=");
    });
    EXPECT_EQ(has_it, c.users.has_value());
    EXPECT_TRUE(std::ranges::any_of(listed, [](const std::string& entry) {
      return entry.starts_with("PATH=");
    })) << "the rest of the environment stays";
  }
}

// A value set after the client's own (a user's export in a test, a library's choice) is no
// longer the client's: it is passed on.
TEST(UserEnvironment, AValueChangedSinceIsPassedOn) {
  testkit::ScopedEnv env;
  env.unset("KESTRIVAL_TEST_OWN_CHANGED");
  set_own_variable("KESTRIVAL_TEST_OWN_CHANGED", "client");
  env.set("KESTRIVAL_TEST_OWN_CHANGED", "later");
  EXPECT_EQ(printed(user_program("sh"), "KESTRIVAL_TEST_OWN_CHANGED"), "later");
}

}  // namespace
}  // namespace kestrival::process
