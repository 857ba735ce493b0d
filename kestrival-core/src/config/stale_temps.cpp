/*
 * Matches leftovers by the exact file name they were written for, so temporary files of other
 * targets in the same folder stay.
 */
#include "stale_temps.hpp"

#include <string>
#include <string_view>

#include "kestrival/base/fs.hpp"

namespace kestrival::core::config {

void remove_stale_temps(const std::filesystem::path& target) {
  const std::string name = target.filename().native();
  // A bare file name has an empty parent, so "." stands in.
  const std::filesystem::path dir =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  fs::remove_foreign_temps(dir, [&](std::string_view written) { return written == name; });
}

}  // namespace kestrival::core::config
