// The single-instance lock of a folder of the client's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "kestrival/base/result.hpp"

namespace kestrival::shell {

// One client per data folder and per configuration folder: an exclusive lock on
// `instance_lock_name` in each, held while the process lives (dropped at exec, so the restart
// after an update takes it anew). A second client must stop before it touches anything the first
// one owns (configuration, sockets). The data folder (Private) is locked as well, so that its
// lock can always be taken: a lock file there that cannot be opened is replaced.
inline constexpr std::string_view instance_lock_name = "instance.lock";

class InstanceLock {
 public:
  enum class Cause {
    HeldElsewhere,  // another process holds it
    ForeignFolder,  // a Private folder that is a link or another user's: nothing goes into it
    Unavailable,    // the folder or the file cannot be made or locked (no write access, a
                    // read-only mount, a file system without locks)
  };
  struct Error {
    Cause cause = Cause::Unavailable;
    std::string text;
  };
  enum class Folder {
    Private,   // made owner-only (0700), and it must be a real folder of this user; the folder
               // is locked too, and a lock file that cannot be opened is replaced
    Existing,  // made owner-only when missing; one that exists (a link too) is kept as it is
  };
  // Creates `folder` as `kind` says, then the lock file in it.
  [[nodiscard]] static Result<InstanceLock, Error> acquire(const std::filesystem::path& folder,
                                                           Folder kind = Folder::Private);
  InstanceLock(InstanceLock&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), folder_fd_(std::exchange(other.folder_fd_, -1)) {}
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

 private:
  InstanceLock(int fd, int folder_fd) : fd_(fd), folder_fd_(folder_fd) {}
  int fd_ = -1;         // the lock file
  int folder_fd_ = -1;  // the Private folder itself
};

}  // namespace kestrival::shell
