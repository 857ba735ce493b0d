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
using Entry = std::optional<ApplicationEntry>;

ApplicationEntry named(std::vector<std::string> names) {
  ApplicationEntry entry;
  entry.names = std::move(names);
  return entry;
}

ApplicationEntry pad_entry() {
  ApplicationEntry entry = named({"Pad"});
  entry.generic_names = {"Text Editor", "文本编辑器"};
  entry.keywords = {"text", "notes", "文本"};
  entry.settings = true;
  entry.try_exec = "/usr/bin/pad";
  return entry;
}

TEST(DesktopEntry, OnlyLaunchableApplicationsGiveTheirNames) {
  struct Case {
    const char* name;
    std::string entry;
    Entry fields;
  };
  const Case cases[] = {
      {"names in file order, localised ones too",
       "# a comment\n[Desktop Entry]\nType=Application\nName=Text Editor\nName[zh_CN] = "
       "文本编辑器\n"
       "Exec=gedit %U\n",
       named({"Text Editor", "文本编辑器"})},
      {"generic names, keywords, the settings category and TryExec",
       "[Desktop Entry]\nType=Application\nName=Pad\nGenericName=Text Editor\n"
       "GenericName[zh_CN]=文本编辑器\nKeywords=text; notes;;\nKeywords[zh_CN]=文本;\n"
       "Categories=GTK;Settings;\nTryExec=/usr/bin/pad\nExec=pad\nNameless=x\n"
       "GenericNames=not a key of its own\n",
       pad_entry()},
      {"a category that only begins with Settings",
       "[Desktop Entry]\nType=Application\nName=Panel\nCategories=SettingsDialog;\nExec=p\n",
       named({"Panel"})},
      {"names of an action group are not the application's",
       "[Desktop Entry]\nType=Application\nName=Files\nExec=nautilus\n[Desktop Action new]\n"
       "Name=New Window\nGenericName=Window\nExec=nautilus --new-window\n",
       named({"Files"})},
      {"a link", "[Desktop Entry]\nType=Link\nName=Site\nURL=http://localhost/\n", std::nullopt},
      {"hidden: removed by the user",
       "[Desktop Entry]\nType=Application\nName=Gone\nExec=gone\nHidden=true\n", std::nullopt},
      {"without an Exec line", "[Desktop Entry]\nType=Application\nName=Nothing\n", std::nullopt},
      {"keys outside the entry group", "[Other]\nType=Application\nName=Elsewhere\nExec=x\n",
       std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(application_entry(c.entry), c.fields) << c.name;
}

// The desktop-entry rule that gio applies: an absolute path must be an executable file, a name
// must be found on PATH.
TEST(DesktopEntry, TryExecIsFoundAsTheDesktopFindsIt) {
  testkit::StandInTools tools;
  tools.add("kestrival-fixture-tool");
  testkit::TempDir dir;
  testkit::write_file(dir / "not-executable", "#!/bin/sh\n");
  struct Case {
    std::string try_exec;
    bool found;
  };
  const Case cases[] = {
      {"", true},
      {"kestrival-fixture-tool", true},
      {(tools.bin() / "kestrival-fixture-tool").string(), true},
      {"kestrival-no-such-tool", false},
      {(dir / "not-executable").string(), false},
      {dir.path().string(), false},  // a folder
      {"/nonexistent/tool", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(try_exec_found(c.try_exec), c.found) << c.try_exec;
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

// The fixture's entries (Mousepad's two as installed, and a text editor whose TryExec names
// "kestrival-fixture-editor"), copied into the shared data folder with their Exec lines running
// a script that writes its arguments to `launched`.
void install_fixture_entries(Desktop& desktop) {
  const char* source = std::getenv("KESTRIVAL_SOURCE_DIR");
  const stdfs::path fixtures =
      stdfs::path(source ? source : ".") / "kestrival-input/tests/fixtures/applications";
  const stdfs::path recorder = desktop.home / "recorder.sh";
  const std::string launched = (desktop.home / "launched").string();
  testkit::write_file(recorder, "#!/bin/sh\necho \"ran $*\" > " + launched + ".tmp && mv " +
                                    launched + ".tmp " + launched + "\n");
  ::chmod(recorder.c_str(), 0755);
  std::size_t copied = 0;
  for (const auto& file : stdfs::directory_iterator(fixtures)) {
    std::string text = testkit::read_file(file.path());
    for (std::size_t at; (at = text.find("@RECORDER@")) != std::string::npos;)
      text.replace(at, 10, recorder.string());
    desktop.raw_entry(1, file.path().stem().string(), text);
    ++copied;
  }
  ASSERT_EQ(copied, 3u) << fixtures;
}

// "打开文本编辑器" reaches the launcher as "文本编辑器": Mousepad's GenericName, and the start of
// its settings entry's Name. An entry whose TryExec program is missing is not installed; once it
// is, its own Name wins over Mousepad's GenericName.
TEST(DesktopLauncher, TheEditorIsFoundByWhatKindOfProgramItIsAndNotItsSettings) {
  struct Case {
    const char* query;
    bool editor_installed;
    const char* launched;  // the arguments of the entry's program; empty: nothing found
  };
  const Case cases[] = {
      {"文本编辑器", false, "mousepad"},
      {"Text Editor", false, "mousepad"},
      {"text editor", false, "mousepad"},
      {"文本编辑", false, "mousepad"},  // begins both; the application wins over its settings
      {"Mousepad", false, "mousepad"},
      {"文本编辑器设置", false, "mousepad --preferences"},
      {"Text Editor Settings", false, "mousepad --preferences"},
      {"写作", false, ""},  // only the missing editor's keyword
      {"文本编辑器", true, "fixture-editor"},
      {"Text Editor", true, "fixture-editor"},
      {"写作", true, "fixture-editor"},
      {"Mousepad", true, "mousepad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.query << (c.editor_installed ? ", editor installed" : ""));
    Desktop desktop;
    install_fixture_entries(desktop);
    testkit::StandInTools tools;
    if (c.editor_installed) tools.add("kestrival-fixture-editor");
    const auto opened = input::open_application(desktop.ctx, desktop.config, c.query);
    if (*c.launched == '\0') {
      EXPECT_EQ(opened, fail(InputError::key_simulation_failed(std::string("未找到应用「") +
                                                               c.query + "」")));
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().text;
    ASSERT_TRUE(desktop.ran("launched"));
    EXPECT_EQ(testkit::read_file(desktop.home / "launched"),
              std::string("ran ") + c.launched + "\n");
  }
}

}  // namespace
}  // namespace kestrival::input::desktop
