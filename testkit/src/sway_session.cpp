#include "kestrival/testkit/sway_session.hpp"

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "kestrival/base/json.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::testkit {
namespace {

namespace stdfs = std::filesystem;

// The user sway runs as when this process is root: one every Debian system has.
constexpr uid_t kSwayUser = 65534;

bool as_root() {
  return ::geteuid() == 0;
}

std::string user_name(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry ? entry->pw_name : "#" + std::to_string(uid);
}

// A program run as sway's user: this process's own, or `kSwayUser` when this process is root.
process::Command as_sway_user(const std::string& program) {
  if (!as_root()) return process::Command(program);
  process::Command command("setpriv");
  const std::string id = std::to_string(kSwayUser);
  // A parent-death signal does not survive the change of user: setpriv sets it again after.
  // Xwayland, as that user, attaches the shared memory in which this process's X clients (GTK)
  // hand it their images, made for this user alone: CAP_IPC_OWNER lets it, and sway passes it on.
  command.args({"--reuid=" + id, "--regid=" + id, "--clear-groups", "--pdeathsig=KILL",
                "--inh-caps=+ipc_owner", "--ambient-caps=+ipc_owner", "--", program});
  return command;
}

// A folder that sway's user owns and alone may enter.
void make_private_dir(const stdfs::path& dir) {
  stdfs::create_directory(dir);
  stdfs::permissions(dir, stdfs::perms::owner_all);
  if (as_root() && ::chown(dir.c_str(), kSwayUser, kSwayUser) != 0)
    throw std::system_error(errno, std::generic_category(), "chown " + dir.string());
}

// The session's variables as sway passes them to what it starts: written once it runs.
std::string env_file(const stdfs::path& runtime) {
  return (runtime / "env").string();
}

std::optional<std::string> variable(const std::string& env, const std::string& name) {
  std::istringstream lines(env);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(name + "=")) return line.substr(name.size() + 1);
  return std::nullopt;
}

void write_config(const stdfs::path& root, const stdfs::path& runtime) {
  const std::string env = env_file(runtime);
  std::ofstream config(root / "config");
  config << "xwayland force\n"
         << "output HEADLESS-1 resolution 1024x768\n"
         << "focus_follows_mouse no\n"
         << "exec env > " << env << ".part && mv " << env << ".part " << env << "\n";
}

// The window whose "focused" is true in sway's tree.
const json::Value* focused_node(const json::Value& node) {
  if (node.find("focused") && node.find("focused")->get_bool().value_or(false)) return &node;
  for (const char* children : {"nodes", "floating_nodes"}) {
    const json::Value* list = node.find(children);
    if (!list || !list->get_array()) continue;
    for (const json::Value& child : *list->get_array())
      if (const json::Value* found = focused_node(child)) return found;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<SwaySession> SwaySession::start(std::string& why, std::chrono::seconds limit) {
  char root[] = "/tmp/kestrival-sway-XXXXXX";
  if (!::mkdtemp(root)) {
    why = "cannot make the session's folder";
    return nullptr;
  }
  std::unique_ptr<SwaySession> session(new SwaySession(root));
  try {
    // sway's user reaches its folders through this one.
    stdfs::permissions(
        root, stdfs::perms::owner_all | stdfs::perms::group_exec | stdfs::perms::others_exec);
    make_private_dir(session->runtime());
    make_private_dir(session->root_ / "home");
    write_config(session->root_, session->runtime());
    // Xwayland makes the X sockets' folder if it is missing, as its user and not open to all.
    if (as_root() && stdfs::create_directory("/tmp/.X11-unix"))
      stdfs::permissions("/tmp/.X11-unix", stdfs::perms::all | stdfs::perms::sticky_bit);
  } catch (const std::exception& e) {
    why = e.what();
    return nullptr;
  }
  auto ran = session->run_sway(limit);
  if (ran) ran = session->open_x_display(limit);
  if (!ran) {
    why = ran.error();
    return nullptr;
  }
  return session;
}

Result<void, std::string> SwaySession::run_sway(std::chrono::seconds limit) {
  auto child = as_sway_user("sway")
                   .args({"-c", (root_ / "config").string()})
                   .env("HOME", (root_ / "home").string())
                   .env("XDG_RUNTIME_DIR", runtime().string())
                   .env("WLR_BACKENDS", "headless")
                   .env("WLR_LIBINPUT_NO_DEVICES", "1")
                   .env("WLR_RENDERER", "pixman")
                   .env_remove("WAYLAND_DISPLAY")
                   .env_remove("DISPLAY")
                   .env_remove("SWAYSOCK")
                   .stdin_mode(process::Stdio::Null)
                   .stdout_mode(process::Stdio::Null)
                   .stderr_mode(process::Stdio::Null)
                   .die_with_parent(true)
                   .spawn();
  if (!child) return fail("cannot start sway: " + process::display(child.error()));
  sway_ = std::move(*child);
  std::string env;
  const bool named = eventually(
      [&] {
        std::ifstream file(env_file(runtime()));
        env.assign(std::istreambuf_iterator<char>(file), {});
        auto ended = sway_->try_wait();
        return !env.empty() || (ended && *ended);
      },
      limit);
  const auto wayland = variable(env, "WAYLAND_DISPLAY");
  const auto x = variable(env, "DISPLAY");
  if (!named || !wayland || !x) return fail(std::string("sway ended or named no displays"));
  wayland_display_ = *wayland;
  x_display_ = *x;
  return {};
}

// Xwayland admits its own user alone: a root test lets its user in first.
Result<void, std::string> SwaySession::open_x_display(std::chrono::seconds limit) {
  if (as_root()) {
    const sync::Context ctx = sync::Context(sync::system_clock()).child(limit);
    auto allowed = as_sway_user(KESTRIVAL_TESTKIT_X_ALLOW_USER)
                       .arg(user_name(::geteuid()))
                       .env("DISPLAY", x_display_)
                       .output(ctx, 4096);
    if (!allowed || !allowed->status.success())
      return fail(std::string("cannot let this user reach Xwayland"));
  }
  const bool answers = eventually([&] { return display_answers(x_display_); }, limit);
  if (!answers) return fail("Xwayland's display " + x_display_ + " does not answer");
  return {};
}

SwaySession::~SwaySession() {
  if (sway_ && sway_->id() > 0) {
    auto ended = sway_->try_wait();
    if (ended && !*ended) ::kill(sway_->id(), SIGTERM);
    const sync::Context ctx = sync::Context(sync::system_clock()).child(std::chrono::seconds(10));
    (void)sway_->wait(ctx);
  }
  std::error_code ignored;
  stdfs::remove_all(root_, ignored);
}

std::vector<std::pair<std::string, std::string>> SwaySession::client_env() const {
  return {{"XDG_RUNTIME_DIR", runtime_dir()},
          {"WAYLAND_DISPLAY", wayland_display_},
          {"DISPLAY", x_display_}};
}

Result<process::Child, process::ProcessError> SwaySession::start_client(
    std::vector<std::string> argv) const {
  process::Command command(argv.at(0));
  command.args({argv.begin() + 1, argv.end()});
  for (auto& [name, value] : client_env())
    command.env(name, value);
  return command.stdin_mode(process::Stdio::Null)
      .stdout_mode(process::Stdio::Null)
      .stderr_mode(process::Stdio::Null)
      .die_with_parent(true)
      .spawn();
}

Result<process::Child, std::string> SwaySession::start_terminal(const std::string& terminal,
                                                                const std::string& title,
                                                                const stdfs::path& file) const {
  // The file appears once the tty is raw: keys typed before would be echoed and held back.
  const std::string reader = "stty raw -echo; exec cat > '" + file.string() + "'";
  std::vector<std::string> argv{terminal, "-T", title};
  if (terminal != "foot") argv.emplace_back("-e");
  argv.insert(argv.end(), {"sh", "-c", reader});
  auto child = start_client(std::move(argv));
  if (!child) return fail("cannot start " + terminal + ": " + process::display(child.error()));
  if (!eventually([&] { return stdfs::exists(file); }))
    return fail(terminal + " never read its tty");
  if (!wait_for_focus(title))
    return fail(title + " never had the focus (" + focused_window().value_or("none") + " has)");
  return std::move(*child);
}

std::string SwaySession::ipc_socket() const {
  std::error_code error;
  for (const auto& entry : stdfs::directory_iterator(runtime(), error))
    if (entry.path().filename().string().starts_with("sway-ipc.")) return entry.path().string();
  return {};
}

std::string SwaySession::message(const std::string& type) const {
  const sync::Context ctx = sync::Context(sync::system_clock()).child(kWaitLimit);
  auto out =
      process::Command("swaymsg").args({"-s", ipc_socket(), "-r", "-t", type}).output(ctx, 1 << 22);
  if (!out || !out->status.success()) return {};
  return out->stdout_bytes;
}

std::optional<std::string> SwaySession::focused_window() const {
  auto tree = json::parse(message("get_tree"));
  if (!tree) return std::nullopt;
  const json::Value* node = focused_node(*tree);
  // Only a window has a process; the workspace has the focus when no window does.
  if (!node || !node->find("pid") || !node->find("name") || !node->find("name")->get_string())
    return std::nullopt;
  return *node->find("name")->get_string();
}

bool SwaySession::focus(const std::string& title) const {
  const sync::Context ctx = sync::Context(sync::system_clock()).child(kWaitLimit);
  auto out = process::Command("swaymsg")
                 .args({"-s", ipc_socket(), "[title=\"^" + title + "$\"] focus"})
                 .output(ctx, 4096);
  return out && out->status.success();
}

bool SwaySession::wait_for_focus(const std::string& title, std::chrono::milliseconds limit) const {
  return eventually([&] { return focused_window() == title; }, limit);
}

}  // namespace kestrival::testkit
