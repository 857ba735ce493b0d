#include "scratch_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string>

namespace kestrival::asr {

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

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace kestrival::asr
