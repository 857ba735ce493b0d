/*
 * Runs the macOS application launcher on a file system in a temporary folder, with shell scripts
 * standing in for mdfind, mdls and open. Each table row builds its own machine, launches one name,
 * and compares both the result and the exact list of tool calls, so a needless or reordered call
 * fails as well. The smaller tests pin the parts the choice is made of: search roots, location
 * bonus, exclusions, name score and query escaping.
 */
#include "kestrival/input/app_launcher.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/input/app_names.hpp"
#include "kestrival/testkit/stand_in_tools.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::input {
namespace {

namespace fs = std::filesystem;
using Call = testkit::StandInTools::Call;
using Calls = std::vector<Call>;

// The query expected for a term, which is inserted as it is: a row must pass it already escaped.
// The row with shell characters therefore expects mdfind without the quotes, wildcards and
// backslash that its open -a call still has. The "cd" after each pattern makes Spotlight ignore
// case and diacritics.
std::string query_for(const std::string& term) {
  return "kMDItemContentType == 'com.apple.application-bundle' && (kMDItemDisplayName == '*" +
         term + "*'cd || kMDItemFSName == '*" + term + "*'cd)";
}

Call mdfind(const std::string& term) {
  return {"mdfind", query_for(term)};
}
Call mdls(const std::string& path) {
  return {"mdls", "-raw", "-name", "kMDItemDisplayName", path};
}
Call open(const std::string& path) {
  return {"open", path};
}
// Launches by name and leaves the lookup to the system; the launcher falls back on it when no
// bundle was chosen.
Call open_a(const std::string& name) {
  return {"open", "-a", name};
}

// A machine of the test's own: its file system in a folder, the tools as stand-ins.
struct Machine {
  explicit Machine(bool keep_path = true) : tools(keep_path) {
    // The configured paths stay the system's own and are only read below this root, so the
    // expected calls name "/Applications/..." and never the temporary folder.
    config.file_system_root = root.path();
    config.home = "/Users/me";
    // Relative names resolve against this folder: "-rf.app" must reach open as
    // "/Users/me/work/-rf.app", where it cannot be taken for an option.
    config.working_dir = "/Users/me/work";
    config.search_roots = LauncherConfig::default_search_roots(config.home);
    fs::create_directories(root / "Users/me/work");
  }
  // Creates a folder for any path, even "/Users/me/notes.txt", which is enough for a row that only
  // needs the path to exist. The leading slash is dropped because joining an absolute path would
  // discard the root.
  void bundle(const std::string& path) {
    fs::create_directories(root / fs::path(path).relative_path());
  }

  testkit::TempDir root;
  testkit::StandInTools tools;
  LauncherConfig config;
  sync::Context ctx{sync::system_clock()};
};

// Rows are filled by position, so the three scripts after the bundles are mdfind, mdls and open,
// in that order. They run under sh with the tool's arguments as "$1" and onwards.
struct Case {
  const char* name;
  std::string app;                   // the open_app step's text
  std::vector<std::string> bundles;  // on the machine
  std::string mdfind = "exit 0";     // sh bodies of the stand-ins
  std::string mdls = "echo '(null)'";
  std::string open = "exit 0";
  // A row's {} leaves this without a value, which run() takes as an expected success.
  std::optional<std::string> error;  // none: success
  Calls calls;
};

void run(const Case& c) {
  SCOPED_TRACE(c.name);
  // A new machine for each row, so neither bundles nor recorded calls carry over from the one
  // before.
  Machine machine;
  for (const std::string& path : c.bundles)
    machine.bundle(path);
  machine.tools.add("mdfind", c.mdfind);
  machine.tools.add("mdls", c.mdls);
  machine.tools.add("open", c.open);
  // The macOS search and launch behind the step's name checks (desktop:: is this system's).
  const std::string name = clean_app_query(c.app);
  // Empty names and unfilled templates are refused by the general open_application, so those rows
  // go through it with the raw text. The others call the macOS function directly, with the name
  // cleaned here, because that step would otherwise be skipped.
  const bool checked_only = name.empty() || name.find('{') != std::string::npos;
  const auto result = checked_only ? open_application(machine.ctx, machine.config, c.app)
                                   : macos::open_application(machine.ctx, machine.config, name);
  if (c.error)
    EXPECT_EQ(result, fail(InputError::key_simulation_failed(*c.error)));
  else
    EXPECT_TRUE(result) << result.error().text;
  // Compared after failures too: a refused name must have started no tool, and a failed search
  // must have tried its fallbacks in order.
  EXPECT_EQ(machine.tools.calls(), c.calls);
}

// The rows follow the launcher's order: exact bundle names and aliases, then paths, then Spotlight
// with scoring, then open -a for each candidate, and last the failures and their texts. A row
// whose bundle is found early expects a single open call, which shows that no search was started.
TEST(OpenApplication, ResolvesSpokenNamesToBundles) {
  // Refuses open -a but accepts a path, so a row using it can succeed only if a bundle was chosen;
  // these rows expect the not-found text.
  const std::string fails_for_a = R"(test "$1" = -a && exit 1; exit 0)";
  // In the equal-totals row both names score 450 − 5 and both folders add 20, so only the order in
  // the pool decides. In the build-output row both stems are exact, and the location decides: −100
  // under target against 20 in /opt. The row with 3000000 bytes of other paths needs the whole
  // output to be read, since the wanted bundle is on the last line.
  const Case cases[] = {
      {"an alias finds the bundle by its exact name",
       "微信",
       {"/Applications/WeChat.app", "/Applications/QQ.app"},
       "exit 0",
       "",
       "exit 0",
       {},
       {open("/Applications/WeChat.app")}},
      {"spoken punctuation is trimmed",
       "  “微信”。",
       {"/Applications/WeChat.app"},
       "",
       "",
       "",
       {},
       {open("/Applications/WeChat.app")}},
      {"an alias key without spaces",
       "vscode",
       {"/Applications/Visual Studio Code.app"},
       "",
       "",
       "",
       {},
       {open("/Applications/Visual Studio Code.app")}},
      {"a Chinese bundle name through its alias group",
       "剪映",
       {"/Applications/剪映专业版.app"},
       "",
       "",
       "",
       {},
       {open("/Applications/剪映专业版.app")}},
      {"/Applications beats /Applications/Utilities for the same name",
       "Console",
       {"/Applications/Utilities/Console.app", "/Applications/Console.app"},
       "",
       "",
       "",
       {},
       {open("/Applications/Console.app")}},
      {"the exact-name step stops at the first key that matches",
       "终端",
       {"/Applications/iTerm.app", "/System/Applications/Utilities/Terminal.app"},
       "",
       "",
       "",
       {},
       {open("/System/Applications/Utilities/Terminal.app")}},
      {"the user's Applications folder is searched",
       "Notes",
       {"/Users/me/Applications/Notes.app"},
       "",
       "",
       "",
       {},
       {open("/Users/me/Applications/Notes.app")}},
      {"a home-relative path opens directly",
       "~/Tools/My Tool.app",
       {"/Users/me/Tools/My Tool.app"},
       "",
       "",
       "",
       {},
       {open("/Users/me/Tools/My Tool.app")}},
      {"an absolute path opens whatever it is",
       "/Users/me/notes.txt",
       {"/Users/me/notes.txt"},
       "",
       "",
       "",
       {},
       {open("/Users/me/notes.txt")}},
      {"a relative bundle name is made absolute",
       "-rf.app",
       {"/Users/me/work/-rf.app"},
       "",
       "",
       "",
       {},
       {open("/Users/me/work/-rf.app")}},
      {"a bundle name that does not exist goes on to the search",
       "Ghost.app",
       {},
       "",
       "",
       fails_for_a,
       "未找到应用「Ghost.app」",
       {mdfind("Ghost.app"), open_a("Ghost.app")}},
      {"Spotlight and the display name",
       "网易",
       {"/Applications/NeteaseMusic.app"},
       R"(case "$1" in *"'*网易*'"*) echo /Applications/NeteaseMusic.app;; esac)",
       R"(test "$4" = /Applications/NeteaseMusic.app && echo '网易云音乐.app.app')",
       "",
       {},
       {mdfind("网易"), mdls("/Applications/NeteaseMusic.app"),
        open("/Applications/NeteaseMusic.app")}},
      {"exact stems skip mdls; a build output loses to another copy",
       "Forge",
       {"/Users/me/src/target/release/Forge.app", "/opt/Forge.app"},
       "printf '%s\\r\\n' '  /Users/me/src/target/release/Forge.app ' /opt/Forge.app "
       "/opt/Forge.app /opt/Missing.app",
       "",
       "",
       {},
       {mdfind("Forge"), open("/opt/Forge.app")}},
      {"a bundle listed after megabytes of others",
       "Forge",
       {"/opt/Forge.app"},
       "yes /Volumes/Archive/Old/Forge.app | head -c 3000000; echo; echo /opt/Forge.app",
       "",
       "",
       {},
       {mdfind("Forge"), open("/opt/Forge.app")}},
      {"a relative Spotlight path reaches the tools absolute",
       "evil",
       {"/Users/me/work/-evil-helper.app"},
       "printf '%s\\n' -evil-helper.app",
       "",
       "",
       {},
       {mdfind("evil"), mdls("/Users/me/work/-evil-helper.app"),
        open("/Users/me/work/-evil-helper.app")}},
      {"equal totals: Spotlight's bundle comes first in the pool",
       "tool",
       {"/opt/ToolA.app", "/System/Library/CoreServices/ToolB.app"},
       "echo /opt/ToolA.app",
       "",
       "",
       {},
       {mdfind("tool"), mdls("/opt/ToolA.app"), open("/opt/ToolA.app")}},
      // "edge" is the third key: 170 − 10 − 49 characters.
      {"a weak score is dropped",
       "微软浏览器",
       {"/opt/The Very Long Edge Companion Utility For Testing Purposes.app"},
       "echo '/opt/The Very Long Edge Companion Utility For Testing Purposes.app'",
       "",
       fails_for_a,
       "未找到应用「微软浏览器」",
       {mdfind("微软浏览器"),
        mdls("/opt/The Very Long Edge Companion Utility For Testing Purposes.app"),
        open_a("微软浏览器"), open_a("Microsoft Edge"), open_a("Edge")}},
      {"excluded bundles are never chosen",
       "Helper",
       {"/Applications/Input Methods/Helper.app", "/Users/me/Library/Caches/Helper.app",
        "/Applications/Big.app/Contents/Helper.app"},
       "printf '%s\\n' /Users/me/Library/Caches/Helper.app "
       "/Applications/Big.app/Contents/Helper.app",
       "",
       fails_for_a,
       "未找到应用「Helper」",
       {mdfind("Helper"), open_a("Helper")}},
      {"without a bundle every candidate is tried with -a",
       "浏览器",
       {},
       "",
       "",
       R"(test "$2" = Firefox)",
       {},
       {mdfind("浏览器"), mdfind("Safari"), mdfind("Google Chrome"), mdfind("Microsoft Edge"),
        mdfind("Arc"), mdfind("Firefox"), open_a("浏览器"), open_a("Safari"),
        open_a("Google Chrome"), open_a("Microsoft Edge"), open_a("Arc"), open_a("Firefox")}},
      {"shell characters reach every child as one plain argument",
       "Evil\"; rm -rf ~ $(id) `id` 'x' *?\\",
       {},
       "",
       "",
       "exit 1",
       "未找到应用「Evil\"; rm -rf ~ $(id) `id` 'x' *?\\」",
       {mdfind("Evil; rm -rf ~ $(id) `id` x "), open_a("Evil\"; rm -rf ~ $(id) `id` 'x' *?\\")}},
      {"open fails with its error output",
       "微信",
       {"/Applications/WeChat.app"},
       "",
       "",
       "echo ' LSOpenURLsWithRole() failed ' >&2; exit 1",
       "无法打开应用「微信」: LSOpenURLsWithRole() failed",
       {open("/Applications/WeChat.app")}},
      {"open's error output is read as lossy UTF-8",
       "微信",
       {"/Applications/WeChat.app"},
       "",
       "",
       R"(printf 'bad \377 byte\n' >&2; exit 1)",
       "无法打开应用「微信」: bad \uFFFD byte",
       {open("/Applications/WeChat.app")}},
      {"a Spotlight line is read as lossy UTF-8",
       "Odd",
       {"/opt/Odd\xFF.app"},
       R"(printf '/opt/Odd\377.app\n')",
       "",
       fails_for_a,
       "未找到应用「Odd」",
       {mdfind("Odd"), open_a("Odd")}},
      {"open fails silently",
       "微信",
       {"/Applications/WeChat.app"},
       "",
       "",
       "exit 3",
       "无法打开应用「/Applications/WeChat.app」",
       {open("/Applications/WeChat.app")}},
      {"an empty name", " 。\t", {}, "", "", "", "应用名称为空", {}},
      {"an unfilled template",
       "打开{app}",
       {},
       "",
       "",
       "",
       "该指令为通配模板，请通过语音说出具体应用名称（例如「打开微信」）",
       {}},
  };
  // In the row with the byte \377, the folder exists under its raw name, but the lossy reading
  // turns that byte into U+FFFD. The path then matches nothing on the machine, and the launch
  // falls through to open -a.
  for (const Case& c : cases)
    run(c);
  // Checked once after all rows: a child that was started and not waited for would still be
  // counted here.
  EXPECT_EQ(testkit::zombie_children(), 0u);
}

TEST(OpenApplication, MissingToolsGiveTheirTexts) {
  Machine machine(false);  // only stand-ins are found, and there are none
  machine.bundle("/Applications/WeChat.app");
  // The bundle is found on disk without any tool, so the first thing to fail is starting open
  // itself, and the system's error is passed on.
  EXPECT_EQ(macos::open_application(machine.ctx, machine.config, "微信"),
            fail(InputError::key_simulation_failed(
                "启动应用失败: No such file or directory (os error 2)")));
  // With no bundle either, the missing search tool is not reported; the launch ends as a plain
  // not-found.
  EXPECT_EQ(macos::open_application(machine.ctx, machine.config, "Nothing"),
            fail(InputError::key_simulation_failed("未找到应用「Nothing」")));
}

TEST(DefaultSearchRoots, HomeFirstOnlyWhenSet) {
  const auto with_home = LauncherConfig::default_search_roots(fs::path("/Users/me"));
  // The user's folder is put in front of the five fixed ones, so each of those sits one place
  // later than without a home.
  ASSERT_EQ(with_home.size(), 6u);
  EXPECT_EQ(with_home[0].dir, "/Users/me/Applications");
  EXPECT_EQ(with_home[1].dir, "/Applications");
  // Searching subfolders is what lets a bundle in /Applications/Utilities be found through this
  // root.
  EXPECT_TRUE(with_home[1].with_subfolders);
  EXPECT_EQ(with_home[5].dir, "/System/Library/CoreServices");
  const auto without = LauncherConfig::default_search_roots(std::nullopt);
  ASSERT_EQ(without.size(), 5u);
  EXPECT_EQ(without[0].dir, "/Applications");
}

// The order of the rules shows where a path fits two of them. "/Applications/target/X.app" gets
// 100, as /Applications is tested before build folders, while
// "/Users/me/target/Applications/X.app" gets −100, as build folders are tested before the user's
// Applications. Utilities must likewise come before its parent folder, or Terminal would get 100
// and not 80. Finder has a rule of its own; Dock, beside it, gets the default 20.
TEST(LocationBonus, TheFirstRuleThatHolds) {
  const std::pair<const char*, int> cases[] = {
      {"/Applications/Utilities/Terminal.app", 80},
      {"/Applications/WeChat.app", 100},
      {"/Applications/target/X.app", 100},
      {"/System/Applications/Utilities/Terminal.app", 80},
      {"/System/Applications/Calculator.app", 90},
      {"/System/Library/CoreServices/Finder.app", 90},
      {"/System/Library/CoreServices/Dock.app", 20},
      {"/Users/me/Applications/Notes.app", 95},
      {"/Users/me/target/Applications/X.app", -100},
      {"/Users/me/src/target/debug/X.app", -100},
      {"/opt/X.app", 20},
  };
  for (const auto& [path, bonus] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(macos::location_bonus(path), bonus);
  }
}

// "Big.app" is allowed while the bundle inside it is not, so the test has to look at the parents
// and not at the bundle itself. "Caches.app" shows that the word in a bundle's own name does not
// exclude it.
TEST(IsExcludedBundle, InputMethodsCachesAndNestedBundles) {
  const std::pair<const char*, bool> cases[] = {
      {"/Library/Input Methods/Pinyin.app", true},
      {"/Users/me/Library/Caches/X.app", true},
      {"/Applications/Big.app/Contents/Helper.app", true},
      {"/Applications/Big.app", false},
      {"/Applications/Caches.app", false},
  };
  for (const auto& [path, excluded] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(macos::is_excluded_bundle(path), excluded);
  }
}

TEST(ScoreNameMatch, ExactBeatsPrefixBeatsInside) {
  const auto keys = macos::candidate_keys("终端");  // 终端, terminal, iterm, warp, 终端 repeats?
  // The position counts, since an alias loses 5 points per place: warp, the fourth key, loses 15.
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0], (macos::CandidateKey{"终端", true}));
  EXPECT_EQ(keys[1], (macos::CandidateKey{"terminal", false}));
  // The spoken key scores 1000 for an exact name, 450 as a prefix and 240 inside; an alias gets
  // 850, 350 and 170 less its place. Prefix and inside matches also lose the name's length without
  // spaces: "Terminal Pro" has 11 characters, so 350 − 5 − 11 = 334. "Terminal" is exact for the
  // second key and gets 850 − 5 = 845. " - " has nothing left to compare and scores 0.
  const std::pair<const char*, int> cases[] = {
      {"终端", 1000},
      {"Terminal", 845},
      {"iTerm", 840},
      {"终端工具", 446},  // 450 − 4
      {"Terminal Pro", 350 - 5 - 11},
      {"My Terminal", 170 - 5 - 10},
      {"我的终端", 236},  // 240 − 4
      {"Warpspeed", 350 - 15 - 9},
      {"Safari", 0},
      {" - ", 0},
  };
  for (const auto& [name, score] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(macos::score_name_match(name, keys), score);
  }
  // The name has 102 characters, but the length penalty stops at 80, so a long name still scores
  // 370.
  const std::string long_name = "终端" + std::string(100, 'x');
  EXPECT_EQ(macos::score_name_match(long_name, keys), 450 - 80);
}

TEST(EscapeMdfindTerm, DropsQuotesWildcardsAndBackslashes) {
  // Only the special characters go; the space stays, as names may hold several words.
  EXPECT_EQ(macos::escape_mdfind_term("a\"b'c*d?e\\f g"), "abcdef g");
  // A term made only of such characters comes back empty and not as an error.
  EXPECT_EQ(macos::escape_mdfind_term("\"'*?\\"), "");
}

}  // namespace
}  // namespace kestrival::input
