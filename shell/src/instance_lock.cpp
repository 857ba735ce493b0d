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
// user's (a link, or someone else's), or it could not be made or changed at all.
InstanceLock::Cause private_folder_failure(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return InstanceLock::Cause::Unavailable;
  if (S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) return InstanceLock::Cause::ForeignFolder;
  return InstanceLock::Cause::Unavailable;
}

}  // namespace

Result<InstanceLock, InstanceLock::Error> InstanceLock::acquire(const std::filesystem::path& folder,
                                                                Folder kind) {
  if (auto made = kind == Folder::Private ? fs::create_private_dir(folder)
                                          : fs::create_dir_all_owner_only(folder);
      !made)
    return fail(
        Error{kind == Folder::Private ? private_folder_failure(folder) : Cause::Unavailable,
              fmt::format("cannot make {}: {}", folder.native(), fs::display(made.error()))});
  const auto file = folder / instance_lock_name;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return fail(Error{Cause::Unavailable,
                      fmt::format("cannot open {}: {}", file.native(), std::strerror(errno))});
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error_number = errno;
    ::close(fd);
    return fail(
        Error{error_number == EWOULDBLOCK ? Cause::HeldElsewhere : Cause::Unavailable,
              fmt::format("cannot lock {}: {}", file.native(), std::strerror(error_number))});
  }
  return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kestrival::shell
