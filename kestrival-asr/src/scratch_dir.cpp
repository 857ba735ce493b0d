/*
 * Judges digest text by length and alphabet alone; upper-case hex digits are refused.
 */
#include "scratch_dir.hpp"

namespace kestrival::asr {

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace kestrival::asr
