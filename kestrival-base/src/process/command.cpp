/*
 * Collects the settings for a child process and starts it. The setters just record; spawn() then
 * checks the texts, builds the child's environment, finds the program, makes the pipes and starts
 * the child by one of two routes with the same signature. The result is a Child holding a pidfd
 * and the parent's pipe ends. spawn() is const and works on local copies, so one Command can be
 * started repeatedly. Failures travel as errno values until they are wrapped in a ProcessError.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <span>

#include "process/internal.hpp"

extern char** environ;

namespace kestrival::process {

void ignore_sigpipe() {
  // Ignoring SIGPIPE makes a write to a pipe whose reader has gone fail with EPIPE instead of
  // ending this process. It applies to the whole process and replaces any earlier SIGPIPE handler,
  // but happens once, so a handler installed later stays.
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
  });
}

Command::Command(std::filesystem::path program) : program_(std::move(program)) {}

Command& Command::arg(std::string value) {
  args_.push_back(std::move(value));
  return *this;
}

Command& Command::args(std::vector<std::string> values) {
  for (auto& value : values)
    args_.push_back(std::move(value));
  return *this;
}

Command& Command::env(std::string name, std::string value) {
  // Edits are kept in call order and applied when the environment is built, so a later edit of the
  // same name overrides an earlier one.
  env_edits_.push_back({std::move(name), std::move(value)});
  return *this;
}

Command& Command::env_remove(std::string name) {
  // An edit without a value stands for removal.
  env_edits_.push_back({std::move(name), std::nullopt});
  return *this;
}

Command& Command::current_dir(std::filesystem::path dir) {
  dir_ = std::move(dir);
  return *this;
}

Command& Command::stdin_mode(Stdio mode) {
  stdin_ = mode;
  return *this;
}

Command& Command::stdout_mode(Stdio mode) {
  stdout_ = mode;
  return *this;
}

Command& Command::stderr_mode(Stdio mode) {
  stderr_ = mode;
  return *this;
}

Command& Command::kill_on_drop(bool kill) {
  // Takes effect in the destructor of the Child that spawn() returns.
  kill_on_drop_ = kill;
  return *this;
}

Command& Command::die_with_parent(bool die) {
  // Makes spawn() start the child through spawn_tied instead of spawn_plain.
  die_with_parent_ = die;
  return *this;
}

std::vector<std::string> Command::child_environment() const {
  std::vector<std::string> entries;
  // Reads the live environment, so no other thread may change it, for instance with setenv, during
  // this loop.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    entries.emplace_back(*e);
  for (const EnvEdit& edit : env_edits_) {
    // Removes old entries before adding the new one, so an edited name occurs once. The "=" check
    // keeps an edit of PATH from touching PATHEXT=..., and the size check keeps the index in
    // range.
    std::erase_if(entries, [&](const std::string& entry) {
      return entry.size() > edit.name.size() && entry.starts_with(edit.name) &&
             entry[edit.name.size()] == '=';
    });
    if (edit.value) entries.push_back(edit.name + "=" + *edit.value);
  }
  return entries;
}

namespace {

std::optional<std::string_view> env_value(const std::vector<std::string>& environment,
                                          std::string_view name) {
  for (const std::string& entry : environment) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      // The view points into `environment`, which must outlive it unchanged.
      return std::string_view(entry).substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  // The regular-file test is needed because folders usually carry execute permission as well.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// Searches the PATH the child will get, so an env("PATH", ...) edit also changes where the program
// is found.
Result<std::filesystem::path, ProcessError> Command::resolve_program(
    const std::vector<std::string>& environment) const {
  const std::string& name = program_.native();
  // A name with a slash is not searched for and not checked here; a missing file shows up when the
  // spawn fails.
  if (name.find('/') != std::string::npos) return program_;
  if (name.empty()) return fail(detail::os_error(ENOENT));
  // Empty PATH entries would mean the working folder; they are skipped.
  std::string_view search = env_value(environment, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  // A PATH that is set but empty skips the loop and ends in ENOENT; the fallback list serves only
  // an unset PATH.
  while (!search.empty()) {
    std::size_t colon = search.find(':');
    std::string_view dir = search.substr(0, colon);
    search = colon == std::string_view::npos ? std::string_view{} : search.substr(colon + 1);
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / program_;
    if (is_executable_file(candidate)) return candidate;
  }
  return fail(detail::os_error(ENOENT));
}

std::optional<std::filesystem::path> Command::program_path() const {
  auto path = resolve_program(child_environment());
  // resolve_program() passes names with a slash unchecked, so the file is tested here.
  if (!path || !is_executable_file(*path)) return std::nullopt;
  return std::move(*path);
}

namespace {

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// The child's end and the parent's end of one standard stream, before the spawn.
struct StreamPlan {
  int target;  // 0, 1 or 2
  Stdio mode;
  Pipe child_end;
  Pipe parent_end;
};

int make_pipe(StreamPlan& plan) {
  int fds[2];
  // Close-on-exec keeps both ends out of other programs started by this process meanwhile.
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  bool child_reads = plan.target == STDIN_FILENO;
  // pipe2 puts the read end in fds[0] and the write end in fds[1]. For standard input the child
  // gets fds[0] and the parent fds[1]; for the two outputs it is the other way round.
  plan.child_end = Pipe(fds[child_reads ? 0 : 1]);
  plan.parent_end = Pipe(fds[child_reads ? 1 : 0]);
  return 0;
}

int add_stream_action(posix_spawn_file_actions_t& actions, const StreamPlan& plan) {
  switch (plan.mode) {
    case Stdio::Inherit:
      // Needs no action, as fds 0-2 are left open by the closing step in prepare().
      return 0;
    case Stdio::Null:
      return ::posix_spawn_file_actions_addopen(
          &actions, plan.target, "/dev/null", plan.target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    case Stdio::Pipe:
      // The duplicate at `target` does not carry close-on-exec, so it survives into the new
      // program.
      return ::posix_spawn_file_actions_adddup2(&actions, plan.child_end.fd(), plan.target);
  }
  return EINVAL;
}

// Owns the posix_spawn attribute and file-action objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  // A copy would destroy the same spawn objects twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child starts with every signal at its default (SIGPIPE included, which this process
  // ignores) and nothing blocked, with only fds 0-2 open, in `dir` when given, in a new process
  // group of its own.
  int prepare(std::span<StreamPlan> streams, const std::optional<std::filesystem::path>& dir) {
    // File actions run in the order they are added. The streams must come before the closing of
    // fds from 3 up, which would otherwise take away the pipe ends they duplicate.
    for (const StreamPlan& plan : streams) {
      if (int err = add_stream_action(actions, plan)) return err;
    }
    if (dir) {
      // Happens before the program is executed, so a relative program path such as "./tool" is
      // looked up from `dir`.
      if (int err = ::posix_spawn_file_actions_addchdir_np(&actions, dir->c_str())) return err;
    }
    if (int err = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3)) return err;
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    // Ignored signals stay ignored across exec, so without this the child would inherit the
    // ignored SIGPIPE.
    if (int err = ::posix_spawnattr_setsigdefault(&attr, &all)) return err;
    if (int err = ::posix_spawnattr_setsigmask(&attr, &none)) return err;
    // Group 0 means a new group whose id is the child's own pid. Child::kill_group() can then
    // signal the child and its descendants in that group without reaching this process.
    if (int err = ::posix_spawnattr_setpgroup(&attr, 0)) return err;
    // The three attributes above have no effect unless their flags are set.
    return ::posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
};

// The pointers lead into `texts`, whose strings must not be changed, moved or destroyed while they
// are in use. The closing null is the end mark that exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& text : texts)
    out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// The spawn of Command::spawn: the errno of the failing step, or 0 with `pid` set.
int spawn_plain(pid_t& pid, const std::filesystem::path& program, std::vector<char*>& argv,
                std::vector<char*>& envp, std::span<StreamPlan> streams,
                const std::optional<std::filesystem::path>& dir) {
  SpawnSetup setup;
  if (int err = setup.prepare(streams, dir)) return err;
  return ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(),
                       envp.data());
}

// Takes the same arguments as spawn_plain so that spawn() can pick either. The plan borrows its
// pointers from the caller, and `streams` must hold at least three entries.
int spawn_tied(pid_t& pid, const std::filesystem::path& program, std::vector<char*>& argv,
               std::vector<char*>& envp, std::span<StreamPlan> streams,
               const std::optional<std::filesystem::path>& dir) {
  detail::TiedChild plan{
      program.c_str(), argv.data(), envp.data(), {}, dir ? dir->c_str() : nullptr};
  for (std::size_t i = 0; i < 3; ++i) {
    plan.streams[i] = {streams[i].target, streams[i].mode, streams[i].child_end.fd()};
  }
  return detail::spawn_tied(plan, pid);
}

}  // namespace

bool Command::has_unusable_text() const {
  // A NUL would silently cut a text short, and a name with "=" would set another variable.
  return has_nul(program_.native()) || (dir_ && has_nul(dir_->native())) ||
         std::any_of(args_.begin(), args_.end(), has_nul) ||
         std::any_of(env_edits_.begin(), env_edits_.end(), [](const EnvEdit& e) {
           // Names given to env_remove() are checked too; a value may contain "=", since just the
           // first one in an entry ends the name.
           return e.name.empty() || e.name.find('=') != std::string::npos || has_nul(e.name) ||
                  (e.value && has_nul(*e.value));
         });
}

Result<Child, ProcessError> Command::spawn() const {
  ignore_sigpipe();
  if (has_unusable_text()) return fail(detail::os_error(EINVAL));

  // The same list serves the PATH search and, later, the child's envp.
  std::vector<std::string> environment = child_environment();
  auto program = resolve_program(environment);
  if (!program) return fail(program.error());

  StreamPlan streams[3] = {{STDIN_FILENO, stdin_, {}, {}},
                           {STDOUT_FILENO, stdout_, {}, {}},
                           {STDERR_FILENO, stderr_, {}, {}}};
  for (StreamPlan& plan : streams) {
    if (plan.mode != Stdio::Pipe) continue;
    if (int err = make_pipe(plan)) return fail(detail::os_error(err));
  }
  // argv[0] is the program as the caller named it, not the path found in PATH.
  std::vector<std::string> argv_texts{program_.native()};
  argv_texts.insert(argv_texts.end(), args_.begin(), args_.end());
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(environment);
  pid_t pid = -1;
  const auto spawn_with = die_with_parent_ ? spawn_tied : spawn_plain;
  if (int err = spawn_with(pid, *program, argv, envp, std::span(streams), dir_)) {
    return fail(detail::os_error(err));
  }
  // Nobody else reaps this child, so its pid stays its own until the pidfd holds it.
  int pidfd = detail::pidfd_open(pid);
  if (pidfd < 0) {
    // Saved first, because kill and waitpid may overwrite errno. Without a pidfd no Child can
    // manage the process, so it is killed and reaped here and leaves no zombie.
    int err = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail(detail::os_error(err));
  }
  return Child(pid, pidfd, kill_on_drop_, std::move(streams[0].parent_end),
               std::move(streams[1].parent_end), std::move(streams[2].parent_end));
}

Result<Output, ProcessError> Command::output(const sync::Context& ctx,
                                             std::size_t max_bytes_per_stream) const {
  // The stream modes are changed on a copy, so the caller's Command keeps its own. Input from
  // /dev/null means a child that reads it sees the end at once instead of waiting on this
  // process's input.
  Command run = *this;
  run.stdin_mode(Stdio::Null).stdout_mode(Stdio::Pipe).stderr_mode(Stdio::Pipe);
  auto child = run.spawn();
  if (!child) return fail(child.error());
  return child->wait_with_output(ctx, max_bytes_per_stream);
}

}  // namespace kestrival::process
