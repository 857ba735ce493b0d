#include "kestrival/base/scratch_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string>

namespace kestrival::fs {

Result<ScratchDir, std::error_code> ScratchDir::create(const std::filesystem::path& parent) {
  // mkdtemp fills the six X with letters and digits.
  std::string pattern = (parent / ".tmpXXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail(std::error_code(errno, std::system_category()));
  return ScratchDir(std::filesystem::path(pattern));
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kestrival::fs
