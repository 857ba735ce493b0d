/*
 * Checks against a real wl-copy what the shared contract does not cover: the background processes
 * it leaves behind, and its error when there is no compositor. The first test finds those
 * processes through /proc, matching them to its own session by runtime folder, so wl-copy
 * processes of other sessions do not disturb the counts.
 */
#include "kestrival/platform/clipboard/wl_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/sway_session.hpp"

namespace kestrival::platform {
namespace {

namespace stdfs = std::filesystem;

// The wl-copy processes serving a selection in the session whose runtime folder is `runtime`.
std::vector<pid_t> servers_of(const std::string& runtime) {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : stdfs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    // Only the all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command != "wl-copy") continue;
    std::ifstream file(entry.path() / "environ");
    const std::string env(std::istreambuf_iterator<char>(file), {});
    // Entries in environ end with a NUL; including it keeps "/run/a" from matching a process whose
    // folder is "/run/ab".
    if (env.find("XDG_RUNTIME_DIR=" + runtime + '\0') != std::string::npos)
      pids.push_back(std::stoi(name));
  }
  return pids;
}

// What the process's descriptors are open on.
std::vector<std::string> descriptors_of(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code error;
  for (const auto& fd : stdfs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
    targets.push_back(stdfs::read_symlink(fd.path(), error).string());
  return targets;
}

TEST(WaylandClipboard, ItsServersKeepNoDescriptorOfTheClientAndEndWhenReplaced) {
  std::string why;
  auto session = testkit::SwaySession::start(why);
  ASSERT_NE(session, nullptr) << why;
  // A descriptor of the client that a child would inherit unless it is closed for it.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  struct stat pipe_stat {};
  ASSERT_EQ(::fstat(ends[0], &pipe_stat), 0);
  // This is how /proc shows a pipe descriptor, for example "pipe:[4711]". Both ends share the
  // inode, so one string detects either of them.
  const std::string client_pipe = "pipe:[" + std::to_string(pipe_stat.st_ino) + "]";

  WaylandClipboard clipboard(session->wayland_display(), session->runtime_dir());
  for (const char* text : {"one", "two", "three"})
    ASSERT_TRUE(clipboard.set_text(text).has_value());
  ASSERT_TRUE(clipboard.set_primary_selection("selected").has_value());
  // One server for the clipboard's last text and one for the primary selection.
  std::vector<pid_t> servers;
  // Four writes started four servers, and a replaced one may take a moment to exit, hence the
  // polling. The lambda leaves its last list in servers for the descriptor check below.
  EXPECT_TRUE(testkit::eventually([&] {
    servers = servers_of(session->runtime_dir());
    return servers.size() == 2;
  })) << servers.size();
  for (pid_t pid : servers)
    for (const std::string& target : descriptors_of(pid))
      EXPECT_NE(target, client_pipe) << pid;
  ::close(ends[0]);
  ::close(ends[1]);

  // Copied first, because the session is gone when the folder name is needed again.
  const std::string runtime = session->runtime_dir();
  session.reset();
  EXPECT_TRUE(testkit::eventually([&] { return servers_of(runtime).empty(); }));
}

// The text after the colon appears only if the tool wrote to its error output, so this prefix also
// shows that wl-copy's message was passed on.
TEST(WaylandClipboard, NoCompositorIsWlCopysOwnFailure) {
  WaylandClipboard clipboard("wayland-none", "/nonexistent");
  const auto set = clipboard.set_text("text");
  ASSERT_FALSE(set.has_value());
  EXPECT_TRUE(set.error().starts_with("wl-copy failed (exit status: 1): ")) << set.error();
}

}  // namespace
}  // namespace kestrival::platform
