// What the client starts for the user (an application, a file's handler) gets the user's
// environment: the desktop mode's painting settings are the client's and its web processes'.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/input/app_launcher.hpp"
#include "kestrival/shell/desktop_module.hpp"
#include "kestrival/shell/xdg_opener.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/stand_in_tools.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::shell {
namespace {

namespace stdfs = std::filesystem;
using Environment = std::map<std::string, std::string>;

// The variables `file` holds as `env` writes them (the program that wrote it got these).
Environment recorded_environment(const stdfs::path& file) {
  Environment variables;
  const std::string text = testkit::read_file(file);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    if (const std::size_t equals = line.find('='); equals != std::string::npos)
      variables.emplace(line.substr(0, equals), line.substr(equals + 1));
    at = end + 1;
  }
  return variables;
}

// sh code that writes the environment to `file`, whole or not at all.
std::string record_environment_to(const stdfs::path& file) {
  return "env > '" + file.string() + ".tmp' && mv '" + file.string() + ".tmp' '" + file.string() +
         "'";
}

// An application entry in a data folder of the test's own whose program records its environment.
input::LauncherConfig recorder_application(const testkit::TempDir& dir, const stdfs::path& file) {
  const stdfs::path script = dir / "recorder.sh";
  testkit::write_file(script, "#!/bin/sh\n" + record_environment_to(file) + "\n");
  ::chmod(script.c_str(), 0755);
  stdfs::create_directories(dir / "applications");
  testkit::write_file(dir / "applications/env-recorder.desktop",
                      "[Desktop Entry]\nType=Application\nName=Environment Recorder\nExec=" +
                          script.string() + "\n");
  input::LauncherConfig config;
  config.application_dirs = {dir / "applications"};
  return config;
}

TEST(UserPrograms, GetTheEnvironmentTheClientFound) {
  struct Case {
    const char* name;
    std::optional<std::string> users_threads;  // LP_NUM_THREADS as the user had it
  };
  const Case cases[] = {{"the user set neither", std::nullopt},
                        {"the user set the rasteriser's threads", "3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    testkit::StandInTools tools;
    tools.add("xdg-open", record_environment_to(dir / "opener-env"));
    testkit::ScopedEnv env;
    env.unset(cpu_painting_variable).set("KESTRIVAL_TEST_USERS_OWN", "kept");
    if (c.users_threads)
      env.set(software_gl_threads_variable, *c.users_threads);
    else
      env.unset(software_gl_threads_variable);
    prepare_desktop_environment();
    ASSERT_STREQ(std::getenv(cpu_painting_variable), "1") << "the client's own setting";

    sync::Context ctx(sync::system_clock());
    const auto opened = input::open_application(ctx, recorder_application(dir, dir / "app-env"),
                                                "Environment Recorder");
    ASSERT_TRUE(opened) << opened.error().text;
    ASSERT_TRUE(XdgOpener().open(dir.path().string()));
    ASSERT_TRUE(testkit::eventually([&] { return stdfs::exists(dir / "app-env"); }));
    for (const char* started : {"app-env", "opener-env"}) {
      SCOPED_TRACE(started);
      const Environment got = recorded_environment(dir / started);
      EXPECT_FALSE(got.contains(cpu_painting_variable));
      if (c.users_threads)
        EXPECT_EQ(got.at(software_gl_threads_variable), *c.users_threads);
      else
        EXPECT_FALSE(got.contains(software_gl_threads_variable));
      EXPECT_EQ(got.at("KESTRIVAL_TEST_USERS_OWN"), "kept");
    }
  }
}

}  // namespace
}  // namespace kestrival::shell
