// A new version of a file, written beside it and put in its place in one rename.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "kestrival/base/result.hpp"

namespace kestrival::shell::updater {

class StagedFile {
 public:
  // Creates a fresh, owner-only file beside `target` (same folder, so the rename is atomic).
  [[nodiscard]] static Result<StagedFile, std::string> create_beside(
      const std::filesystem::path& target);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  // Removes the staged file unless it was committed.
  ~StagedFile();

  [[nodiscard]] Result<void, std::string> write(std::span<const char> bytes);
  // Syncs the data, gives the file the target's permission bits (0755 when the target is
  // missing) and renames it over the target; the folder is synced after.
  [[nodiscard]] Result<void, std::string> commit();

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path path, int fd)
      : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}

  std::filesystem::path target_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace kestrival::shell::updater
