#include "kestrival/shell/relaunch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "kestrival/base/user_environment.hpp"

namespace kestrival::shell {

namespace {

// Libraries (GTK, the HTTP client, the radio) open descriptors without O_CLOEXEC; none of them
// may leak into the new instance.
void mark_descriptors_close_on_exec() {
#ifdef CLOSE_RANGE_CLOEXEC
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) {
    const long last = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (last > 0 ? last : 1024); ++fd)
      (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return;
  }
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || end == entry->d_name || fd < 3 || fd == own) continue;
    (void)::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  ::closedir(dir);
}

// The texts as exec takes them: pointers into `texts`, a null pointer last.
std::vector<char*> null_terminated(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const auto& text : texts)
    pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Relaunch relaunch_of_this_process(int argc, char** argv) {
  Relaunch relaunch;
  relaunch.args.assign(argv, argv + argc);
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error && argc > 0) program = std::filesystem::absolute(argv[0], error);
  relaunch.program = std::move(program);
  return relaunch;
}

Result<void, std::string> replace_process(const Relaunch& relaunch) {
  std::vector<char*> argv = null_terminated(relaunch.args);
  // The new instance finds the user's environment, as this one did, and sets its own again.
  const std::vector<std::string> environment = process::user_environment();
  std::vector<char*> envp = null_terminated(environment);
  mark_descriptors_close_on_exec();
  ::execve(relaunch.program.c_str(), argv.data(), envp.data());
  return fail(fmt::format("cannot start {}: {}", relaunch.program.string(), std::strerror(errno)));
}

}  // namespace kestrival::shell
