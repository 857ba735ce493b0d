#include "web_helpers.hpp"

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kestrival::shell::gtk {

namespace {

namespace stdfs = std::filesystem;

// The web engine names its helper programs so ("WebKitWebProcess", "WebKitNetworkProcess"); a
// child that ended has no executable any more.
bool is_running(pid_t pid, std::string_view program_prefix) {
  std::error_code ec;
  const auto exe = stdfs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return !ec && exe.filename().string().starts_with(program_prefix);
}

std::vector<pid_t> running_children(std::string_view program_prefix) {
  std::vector<pid_t> helpers;
  std::error_code ec;
  // A child is listed under the thread that started it.
  for (const auto& task : stdfs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid = 0; children >> pid;)
      if (is_running(pid, program_prefix)) helpers.push_back(pid);
  }
  return helpers;
}

}  // namespace

std::vector<pid_t> running_web_helpers() {
  return running_children("WebKit");
}

std::vector<pid_t> running_web_processes() {
  return running_children("WebKitWebProcess");
}

bool wait_for_web_helpers(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Their ends come through the loop; the tick wakes it to look again where nothing else does.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ended = running_web_helpers().empty();
  while (!ended && std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, TRUE);
    ended = running_web_helpers().empty();
  }
  g_source_remove(tick);
  return ended;
}

}  // namespace kestrival::shell::gtk
