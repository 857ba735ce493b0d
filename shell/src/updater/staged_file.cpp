/*
 * Replaces a file by writing a new one in the same folder and renaming it over the target, so the
 * target's name leads to either the old content or the new. The order is create_beside, any number
 * of writes, then one commit. An object destroyed before its rename succeeds removes its temporary
 * file.
 */
#include "staged_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "kestrival/base/fs.hpp"

namespace kestrival::shell::updater {
namespace {

std::string os_text(int code) {
  return fs::display(fs::os_error(code));
}

}  // namespace

Result<StagedFile, std::string> StagedFile::create_beside(const std::filesystem::path& target) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto path = fs::unique_tmp_path(target);
    // O_EXCL refuses a name that already exists, and the loop then tries another. Only the owner
    // has access until commit sets the final mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return StagedFile(target, std::move(path), fd);
    if (errno != EEXIST) return fail(os_text(errno));
  }
  return fail(os_text(EEXIST));
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(path_.c_str());
}

Result<void, std::string> StagedFile::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_text(errno));
    // write may take only part of the bytes, so the rest goes round again.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void, std::string> StagedFile::commit() {
  struct stat existing {};
  // Keeps the permission bits of the file being replaced, or uses 0755 when its state cannot be
  // read.
  const mode_t mode = ::stat(target_.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0755;
  // The content must reach the disk before the rename, or a crash could leave the target's name on
  // an incomplete file.
  if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) return fail(os_text(errno));
  // fd_ is cleared even if close fails, so the destructor does not close the number again.
  const int closed = ::close(std::exchange(fd_, -1));
  if (closed != 0) return fail(os_text(errno));
  if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(os_text(errno));
  committed_ = true;
  // The rename itself reaches the disk with the folder.
  const auto folder =
      target_.parent_path().empty() ? std::filesystem::path(".") : target_.parent_path();
  // The new file is already in place, so a failure here is not reported.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace kestrival::shell::updater
