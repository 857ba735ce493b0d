// The working folder of one install: ".tmp" and six random letters and digits inside a given
// folder, removed with everything in it when the object goes, whatever the outcome.
#pragma once

#include <filesystem>
#include <system_error>

#include "kestrival/base/result.hpp"

namespace kestrival::asr {

class ScratchDir {
 public:
  // Creates the folder (owner-only) inside `parent`, which must exist.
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

// 64 lower-case hexadecimal characters: a digest that can be compared at all.
bool is_sha256_hex(std::string_view text);

}  // namespace kestrival::asr
