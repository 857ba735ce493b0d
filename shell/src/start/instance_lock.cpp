#include "kestrival/shell/instance_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestrival/base/fs.hpp"

namespace kestrival::shell {

namespace {

// Why a Private folder could not be made ready: it is there but not a real folder of this
// user's (a link, or someone else's), or it could not be made or changed at all (`made`, the
// system's reason). A link is refused although it may well be the user's own: the folder holds
// the lock, the sockets that take the client's commands and the recordings, and is made
// owner-only, which must not reach wherever a link leads.
InstanceLock::Error private_folder_failure(const std::filesystem::path& folder,
                                           const fs::FsError& made) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return {InstanceLock::Cause::ForeignFolder,
            fmt::format("{} is a symbolic link; the client keeps its lock, sockets and recordings "
                        "only in a real folder of this user's, never where a link leads: put the "
                        "folder itself in its place",
                        folder.native())};
  const auto cause = ::lstat(folder.c_str(), &st) == 0 && st.st_uid != ::geteuid()
                         ? InstanceLock::Cause::ForeignFolder
                         : InstanceLock::Cause::Unavailable;
  return {cause, fmt::format("cannot make {}: {}", folder.native(), fs::display(made))};
}

InstanceLock::Error failure(InstanceLock::Cause cause, std::string_view what,
                            const std::filesystem::path& path, int error_number) {
  return {cause, fmt::format("{} {}: {}", what, path.native(), std::strerror(error_number))};
}

// An exclusive lock on `fd`, which is closed when it cannot be taken.
Result<int, InstanceLock::Error> lock_or_close(int fd, const std::filesystem::path& path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  const int error_number = errno;
  ::close(fd);
  return fail(failure(error_number == EWOULDBLOCK ? InstanceLock::Cause::HeldElsewhere
                                                  : InstanceLock::Cause::Unavailable,
                      "cannot lock", path, error_number));
}

int open_lock_file(const std::filesystem::path& file, int extra_flags = 0) {
  return ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | extra_flags, 0600);
}

// The lock file of a Private folder, opened, or replaced when it cannot be: the folder is this
// user's, and whatever sits at the name (a file of root's left by a start under sudo, a link)
// is no other client's lock this one could see. A folder there is kept and the lock fails.
Result<int, InstanceLock::Error> open_or_replace(const std::filesystem::path& file) {
  if (const int fd = open_lock_file(file); fd >= 0) return fd;
  const int open_error = errno;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || ::unlink(file.c_str()) != 0)
    return fail(failure(InstanceLock::Cause::Unavailable, "cannot open", file, open_error));
  const int fd = open_lock_file(file, O_EXCL);
  if (fd < 0) return fail(failure(InstanceLock::Cause::Unavailable, "cannot open", file, errno));
  return fd;
}

}  // namespace

Result<InstanceLock, InstanceLock::Error> InstanceLock::acquire(const std::filesystem::path& folder,
                                                                Folder kind) {
  if (auto made = kind == Folder::Private ? fs::create_private_dir(folder)
                                          : fs::create_dir_all_owner_only(folder);
      !made)
    return fail(kind == Folder::Private
                    ? private_folder_failure(folder, made.error())
                    : Error{Cause::Unavailable, fmt::format("cannot make {}: {}", folder.native(),
                                                            fs::display(made.error()))});
  const auto file = folder / instance_lock_name;
  if (kind == Folder::Existing) {
    const int fd = open_lock_file(file);
    if (fd < 0) return fail(failure(Cause::Unavailable, "cannot open", file, errno));
    auto locked = lock_or_close(fd, file);
    if (!locked) return fail(std::move(locked.error()));
    return InstanceLock(*locked, -1);
  }
  // The folder itself is this user's own, so it can always be opened and locked: held first, it
  // keeps out every other client of the folder and makes a replacement of the file one client's
  // alone. The file's lock still keeps out a client that locks only the file.
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder_fd < 0) return fail(failure(Cause::Unavailable, "cannot open", folder, errno));
  auto folder_locked = lock_or_close(folder_fd, folder);
  if (!folder_locked) return fail(std::move(folder_locked.error()));
  InstanceLock held(-1, *folder_locked);
  auto opened = open_or_replace(file);
  if (!opened) return fail(std::move(opened.error()));
  auto locked = lock_or_close(*opened, file);
  if (!locked) return fail(std::move(locked.error()));
  held.fd_ = *locked;
  return held;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

}  // namespace kestrival::shell
