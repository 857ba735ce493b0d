#include "stale_temps.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrival::core::config {
namespace {

namespace stdfs = std::filesystem;

bool is_decimal(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process id in `name` when it is `prefix` followed by "<pid>.<counter>".
std::optional<pid_t> writer_of(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || !is_decimal(name.substr(dot + 1))) return std::nullopt;
  const std::string_view digits = name.substr(0, dot);
  pid_t pid = 0;
  if (!is_decimal(digits) ||
      std::from_chars(digits.data(), digits.data() + digits.size(), pid).ec != std::errc() ||
      pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

bool is_running(pid_t pid) {
  return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM;
}

bool is_own_regular_file(const stdfs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

void remove_stale_temps(const stdfs::path& target) {
  const std::string prefix = target.filename().native() + ".tmp.";
  const stdfs::path dir = target.has_parent_path() ? target.parent_path() : stdfs::path(".");
  std::error_code ec;
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const stdfs::path& path = it->path();
    const auto pid = writer_of(path.filename().native(), prefix);
    if (pid && !is_running(*pid) && is_own_regular_file(path)) ::unlink(path.c_str());
  }
}

}  // namespace kestrival::core::config
