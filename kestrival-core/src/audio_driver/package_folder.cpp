/*
 * Makes a uniquely named folder under the system's temporary folder and deletes it with its
 * content on destruction; an empty path marks an object that owns nothing.
 */
#include "package_folder.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace kestrival::core::audio_driver {

Result<PackageFolder, fs::FsError> PackageFolder::create() {
  std::error_code error;
  const std::filesystem::path parent = std::filesystem::temp_directory_path(error);
  if (error) return fail(fs::os_error(error.value()));
  std::string pattern = (parent / "kestrival-driver-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(fs::os_error(errno));
  return PackageFolder(std::move(pattern));
}

PackageFolder::PackageFolder(PackageFolder&& other) noexcept : path_(std::move(other.path_)) {
  // A moved-from path need not be empty; without this, `other` could delete the new owner's
  // folder.
  other.path_.clear();
}

PackageFolder::~PackageFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kestrival::core::audio_driver
