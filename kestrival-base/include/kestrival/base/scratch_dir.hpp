// A working folder for one operation (an install, a download): ".tmp" and six random letters and
// digits inside a given folder, removed with everything in it when the object goes, whatever the
// outcome.
//
// Blocks on the file system; any thread. One object is used by one thread at a time.
#pragma once

#include <filesystem>
#include <system_error>

#include "kestrival/base/result.hpp"

namespace kestrival::fs {

class ScratchDir {
 public:
  // Creates the folder (owner-only) inside `parent`, which must exist; the system's error
  // otherwise.
  [[nodiscard]] static Result<ScratchDir, std::error_code> create(
      const std::filesystem::path& parent);

  ScratchDir(ScratchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScratchDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace kestrival::fs
