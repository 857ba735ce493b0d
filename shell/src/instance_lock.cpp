#include "kestrival/shell/instance_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestrival/base/fs.hpp"

namespace kestrival::shell {

Result<InstanceLock, InstanceLock::Error> InstanceLock::acquire(const std::filesystem::path& folder,
                                                                Folder kind) {
  if (auto made = kind == Folder::Private ? fs::create_private_dir(folder)
                                          : fs::create_dir_all_owner_only(folder);
      !made)
    return fail(Error{
        false, fmt::format("cannot make {}: {}", folder.native(), fs::display(made.error()))});
  const auto file = folder / instance_lock_name;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return fail(
        Error{false, fmt::format("cannot open {}: {}", file.native(), std::strerror(errno))});
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error_number = errno;
    ::close(fd);
    return fail(Error{error_number == EWOULDBLOCK, fmt::format("cannot lock {}: {}", file.native(),
                                                               std::strerror(error_number))});
  }
  return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kestrival::shell
