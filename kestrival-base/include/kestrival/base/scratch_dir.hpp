// A working folder for one operation (an install, a download): ".tmp" and six random letters and
// digits inside a given folder, removed with everything in it when the object goes, whatever the
// outcome. While the object lives it holds a lock on a file inside the folder, so that a later
// operation can tell the folder of a process that died (killed, crashed) from one in use and
// remove it (remove_abandoned).
//
// Blocks on the file system; any thread. One object is used by one thread at a time.
#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

#include "kestrival/base/result.hpp"

namespace kestrival::fs {

class ScratchDir {
 public:
  // Creates the folder (owner-only) inside `parent`, which must exist; the system's error
  // otherwise.
  [[nodiscard]] static Result<ScratchDir, std::error_code> create(
      const std::filesystem::path& parent);

  // Removes the working folders in `parent` that a ScratchDir made and whose owner is gone,
  // leaving those still in use and every other entry alone. Failures are ignored: what cannot
  // be removed now is tried again by the next call.
  static void remove_abandoned(const std::filesystem::path& parent);

  ScratchDir(ScratchDir&& other) noexcept
      : path_(std::move(other.path_)), lock_fd_(std::exchange(other.lock_fd_, -1)) {
    other.path_.clear();
  }
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  ScratchDir(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  std::filesystem::path path_;
  int lock_fd_ = -1;
};

}  // namespace kestrival::fs
