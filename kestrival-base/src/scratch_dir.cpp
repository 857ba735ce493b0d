#include "kestrival/base/scratch_dir.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kestrival::fs {
namespace {

namespace stdfs = std::filesystem;

// Held locked by the folder's owner for the folder's whole life.
constexpr const char* kLockName = ".owner-lock";
constexpr int kCreateAttempts = 8;

std::error_code last_error() {
  return std::error_code(errno, std::system_category());
}

// ".tmp" and six letters or digits: the names mkdtemp gives.
bool scratch_name(const std::string& name) {
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  for (char c : name.substr(4)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// The lock file `fd` is still the one named `path` (a cleaner may have removed the folder
// between its creation and our lock).
bool still_named(int fd, const stdfs::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

Result<ScratchDir, std::error_code> ScratchDir::create(const std::filesystem::path& parent) {
  for (int attempt = 0;; ++attempt) {
    // mkdtemp fills the six X with letters and digits.
    std::string pattern = (parent / ".tmpXXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(last_error());
    const stdfs::path folder(pattern);
    const stdfs::path lock = folder / kLockName;
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && still_named(fd, lock))
      return ScratchDir(folder, fd);
    const std::error_code error = fd < 0 ? last_error() : std::error_code();
    if (fd >= 0) ::close(fd);
    std::error_code ignored;
    stdfs::remove_all(folder, ignored);
    if (error || attempt + 1 == kCreateAttempts)
      return fail(error ? error : std::make_error_code(std::errc::device_or_resource_busy));
  }
}

void ScratchDir::remove_abandoned(const std::filesystem::path& parent) {
  std::error_code ec;
  for (auto it = stdfs::directory_iterator(parent, ec); !ec && it != stdfs::directory_iterator();
       it.increment(ec)) {
    if (!scratch_name(it->path().filename().string())) continue;
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    // A folder without the lock file was not made here (or not yet): it is left alone.
    const int fd = ::open((it->path() / kLockName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ignored;
      stdfs::remove_all(it->path(), ignored);
    }
    ::close(fd);
  }
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  ::close(lock_fd_);
}

}  // namespace kestrival::fs
