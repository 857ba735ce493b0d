// A fresh folder in the system's temporary folder for one downloaded package, removed with its
// content when the object goes.
#pragma once

#include <filesystem>

#include "kestrival/base/fs.hpp"
#include "kestrival/base/result.hpp"

namespace kestrival::core::audio_driver {

class PackageFolder {
 public:
  // A new folder (mode 0700) named "kestrival-driver-" and six random characters.
  [[nodiscard]] static Result<PackageFolder, fs::FsError> create();

  PackageFolder(PackageFolder&& other) noexcept;
  PackageFolder& operator=(PackageFolder&&) = delete;
  ~PackageFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PackageFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace kestrival::core::audio_driver
