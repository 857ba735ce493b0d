#include "unix_server/socket_folder.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "kestrival/base/fs.hpp"

namespace kestrival::unix_server {
namespace {

// A folder another user could change lets that user replace the socket with a listener of its
// own: it must be this user's and writable by nobody else. So must every folder on the way to it,
// where that user could swap the whole branch: each belongs to root or this user, and others may
// write to it only when it is sticky (they cannot move what is not theirs). The way is the path
// as written, walked one component at a time: a link on it belongs to root or this user too (in
// a sticky folder another user's link is theirs to swap), and its target is walked the same way.
Result<void, std::string> check_traversed(const std::filesystem::path& folder,
                                          const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    return fail(
        fmt::format("socket folder's ancestor {} belongs to another user", folder.string()));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return fail(
        fmt::format("socket folder's ancestor {} is writable by other users", folder.string()));
  }
  return {};
}

// Pushes the components of `path` so that the first is taken next.
void push_components(std::vector<std::filesystem::path>& pending,
                     const std::filesystem::path& path) {
  const std::filesystem::path relative = path.relative_path();
  std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

// The folder the path as written leads to, every step before it checked; links followed by
// hand, at most as many as the system follows.
Result<std::filesystem::path, std::string> walk_checked(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) return fail(os_text(ec.value()));
  std::vector<std::filesystem::path> pending;
  push_components(pending, absolute);
  std::filesystem::path current = "/";
  struct stat st {};
  if (::lstat("/", &st) != 0) return fail(os_text(errno));
  if (auto ok = check_traversed(current, st); !ok) return fail(std::move(ok.error()));
  for (int links = 0; !pending.empty();) {
    const std::filesystem::path name = std::move(pending.back());
    pending.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      current = current.parent_path();  // `current` holds no link: its parent is checked
      continue;
    }
    const std::filesystem::path next = current / name;
    if (::lstat(next.c_str(), &st) != 0) return fail(os_text(errno));
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        return fail(fmt::format("socket path's link {} belongs to another user", next.string()));
      }
      if (++links > 40) return fail(os_text(ELOOP));
      const std::filesystem::path target = std::filesystem::read_symlink(next, ec);
      if (ec) return fail(os_text(ec.value()));
      if (target.is_absolute()) current = "/";
      push_components(pending, target);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return fail(os_text(ENOTDIR));
    // The folder the walk ends in is the caller's to check, by the stricter rule.
    if (!pending.empty()) {
      if (auto ok = check_traversed(next, st); !ok) return fail(std::move(ok.error()));
    }
    current = next;
  }
  return current;
}

Result<void, std::string> check_named_folder(const std::filesystem::path& folder) {
  auto real = walk_checked(folder.empty() ? "." : folder);
  if (!real) return fail(std::move(real.error()));
  struct stat st {};
  if (::lstat(real->c_str(), &st) != 0) return fail(os_text(errno));
  if (st.st_uid != ::geteuid()) return fail("socket folder belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail("socket folder is writable by other users");
  }
  return {};
}

}  // namespace

std::string os_text(int os_code) {
  return fs::display(fs::os_error(os_code));
}

Result<void, std::string> prepare_socket_place(const std::filesystem::path& path,
                                               SocketFolder folder) {
  const std::filesystem::path parent = path.parent_path();
  if (folder == SocketFolder::Private) {
    if (auto made = fs::create_private_dir(parent.empty() ? "." : parent); !made)
      return fail(fs::display(made.error()));
  } else {
    std::error_code ec;
    if (!parent.empty() && !std::filesystem::exists(parent, ec)) {
      (void)fs::create_private_dir(parent);
    }
    if (auto checked = check_named_folder(parent); !checked) return checked;
  }
  // In the application's own folder nothing else has a use for the socket's name: a file or a
  // link there (never followed) is what an earlier run or a mistake left. In a folder the user
  // named, only a socket is known to be a leftover.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  const bool clear =
      S_ISSOCK(st.st_mode) || (folder == SocketFolder::Private && !S_ISDIR(st.st_mode));
  if (clear) (void)::unlink(path.c_str());
  return {};
}

}  // namespace kestrival::unix_server
