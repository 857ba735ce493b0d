// The launcher on a freedesktop system: desktop entries of a temporary set of XDG data folders,
// found by their names or IDs and started through the real `gio launch`.
#include "kestrival/input/desktop_apps.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/stand_in_tools.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::input::desktop {
namespace {

namespace stdfs = std::filesystem;
using Names = std::optional<std::vector<std::string>>;

TEST(DesktopEntry, OnlyLaunchableApplicationsGiveTheirNames) {
  struct Case {
    const char* name;
    std::string entry;
    Names names;
  };
  const Case cases[] = {
      {"names in file order, localised ones too",
       "# a comment\n[Desktop Entry]\nType=Application\nName=Text Editor\nName[zh_CN] = "
       "文本编辑器\n"
       "Exec=gedit %U\n",
       std::vector<std::string>{"Text Editor", "文本编辑器"}},
      {"names of an action group are not the application's",
       "[Desktop Entry]\nType=Application\nName=Files\nExec=nautilus\n[Desktop Action new]\n"
       "Name=New Window\nExec=nautilus --new-window\n",
       std::vector<std::string>{"Files"}},
      {"a link", "[Desktop Entry]\nType=Link\nName=Site\nURL=http://localhost/\n", std::nullopt},
      {"hidden: removed by the user",
       "[Desktop Entry]\nType=Application\nName=Gone\nExec=gone\nHidden=true\n", std::nullopt},
      {"without an Exec line", "[Desktop Entry]\nType=Application\nName=Nothing\n", std::nullopt},
      {"keys outside the entry group", "[Other]\nType=Application\nName=Elsewhere\nExec=x\n",
       std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(application_names(c.entry), c.names) << c.name;
}

TEST(DesktopEntry, ApplicationFoldersFollowTheXdgDataFolders) {
  using Dirs = std::vector<stdfs::path>;
  struct Case {
    const char* name;
    const char* data_home;
    const char* data_dirs;
    Dirs dirs;
  };
  const Case cases[] = {
      {"defaults", nullptr, nullptr,
       Dirs{"/home/me/.local/share/applications", "/usr/local/share/applications",
            "/usr/share/applications"}},
      {"empty values count as unset", "", "",
       Dirs{"/home/me/.local/share/applications", "/usr/local/share/applications",
            "/usr/share/applications"}},
      {"both set", "/data", "/a:/b/",
       Dirs{"/data/applications", "/a/applications", "/b/applications"}},
      {"relative folders are not used", "rel", "/a::x:/b",
       Dirs{"/a/applications", "/b/applications"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LauncherConfig::default_application_dirs("/home/me", c.data_home, c.data_dirs),
              c.dirs)
        << c.name;
}

// A machine of the test's own: two data folders, entries whose Exec line is a script that
// writes its arguments to a file when it runs.
struct Desktop {
  Desktop() {
    config.home = home.path();
    config.application_dirs = {home.path() / "user/applications",
                               home.path() / "shared/applications"};
  }
  // An application entry in data folder `folder` (0: the user's, 1: shared) that runs the
  // marker script `marker` writes.
  stdfs::path entry(std::size_t folder, const std::string& id, const std::string& names,
                    const std::string& marker) {
    const stdfs::path script = home.path() / (marker + ".sh");
    const std::string done = (home.path() / marker).string();
    testkit::write_file(script, "#!/bin/sh\necho \"ran $*\" > " + done + ".tmp && mv " + done +
                                    ".tmp " + done + "\n");
    ::chmod(script.c_str(), 0755);
    return raw_entry(
        folder, id,
        "[Desktop Entry]\nType=Application\n" + names + "Exec=" + script.string() + " %U\n");
  }
  stdfs::path raw_entry(std::size_t folder, const std::string& id, const std::string& text) {
    stdfs::path file = config.application_dirs.at(folder) / (id + ".desktop");
    stdfs::create_directories(file.parent_path());
    testkit::write_file(file, text);
    return file;
  }
  bool ran(const std::string& marker) {
    return testkit::eventually([&] { return stdfs::exists(home.path() / marker); });
  }

  testkit::TempDir home;
  LauncherConfig config;
  sync::Context ctx{sync::system_clock()};
};

TEST(DesktopLauncher, AnEntryFoundByItsNameOrIdIsLaunchedThroughGio) {
  struct Case {
    const char* query;
    std::string marker;
  };
  const Case cases[] = {
      {"Fixture Viewer", "viewer"},
      {"测试查看器", "viewer"},      // its localised name
      {"fixture-viewer", "viewer"},  // its ID
      {"Other Tool", "other"},       // in a subfolder of the shared folder: ID "tools-other"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Desktop desktop;
    desktop.entry(0, "fixture-viewer", "Name=Fixture Viewer\nName[zh_CN]=测试查看器\n", "viewer");
    desktop.entry(1, "tools/other", "Name=Other Tool\n", "other");
    const auto opened = desktop::open_application(desktop.ctx, desktop.config, c.query);
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_TRUE(desktop.ran(c.marker)) << "waited for the entry's program to write its marker";
    EXPECT_EQ(testkit::read_file(desktop.home.path() / c.marker), "ran \n");
  }
}

TEST(DesktopLauncher, TheUsersEntryHidesTheSharedOneOfTheSameId) {
  Desktop desktop;
  desktop.entry(1, "viewer", "Name=Viewer\n", "shared-entry");
  desktop.entry(0, "viewer", "Name=Viewer\n", "own");
  ASSERT_TRUE(desktop::open_application(desktop.ctx, desktop.config, "Viewer"));
  EXPECT_TRUE(desktop.ran("own"));
  EXPECT_FALSE(stdfs::exists(desktop.home.path() / "shared-entry"));
}

TEST(DesktopLauncher, AnEntryPathIsLaunchedAsItIs) {
  Desktop desktop;
  const stdfs::path file = desktop.entry(1, "anything", "Name=Anything\n", "path");
  ASSERT_TRUE(desktop::open_application(desktop.ctx, desktop.config, file.string()));
  EXPECT_TRUE(desktop.ran("path"));
}

// A name reaches no command line: gio is given the entry's absolute path, and a name that
// matches nothing runs nothing at all (no opener that could read it as an option).
TEST(DesktopLauncher, NamesNeverReachACommandLine) {
  struct Case {
    const char* query;
    bool found;
  };
  const Case cases[] = {
      {"--help", true},  // its key is the Help entry's
      {"--version", false},
      {"-a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Desktop desktop;
    const stdfs::path help = desktop.entry(1, "help", "Name=Help\n", "help");
    testkit::StandInTools tools;
    for (const char* tool : {"gio", "open", "xdg-open", "gtk-launch"})
      tools.add(tool);
    const auto opened = input::open_application(desktop.ctx, desktop.config, c.query);
    if (c.found) {
      EXPECT_TRUE(opened);
      EXPECT_EQ(tools.calls(),
                (std::vector<testkit::StandInTools::Call>{{"gio", "launch", help.string()}}));
    } else {
      EXPECT_EQ(opened, fail(InputError::key_simulation_failed(std::string("未找到应用「") +
                                                               c.query + "」")));
      EXPECT_TRUE(tools.calls().empty());
    }
  }
}

TEST(DesktopLauncher, ALaunchThatOpensNothingIsAFailure) {
  Desktop desktop;
  const stdfs::path file =
      desktop.raw_entry(0, "broken",
                        "[Desktop Entry]\nType=Application\nName=Broken\nExec=" +
                            (desktop.home.path() / "no-such-program").string() + "\n");
  EXPECT_EQ(desktop::open_application(desktop.ctx, desktop.config, "Broken"),
            fail(InputError::key_simulation_failed("无法打开应用「" + file.string() + "」")));
}

}  // namespace
}  // namespace kestrival::input::desktop
