/*
 * Chooses the folder for updates and reduces a given name to a bare file name that holds only
 * ASCII letters, digits and "+-._".
 */
#include "kestrival/core/update/paths.hpp"

#include "kestrival/base/fs.hpp"
#include "kestrival/base/text.hpp"

namespace kestrival::core::update {
namespace {

constexpr std::string_view kUpdatesFolder = "updates";
constexpr std::string_view kFallbackFileName = "firmware.bin";

bool kept_in_file_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '_';
}

}  // namespace

std::filesystem::path updates_dir() {
  auto data = fs::data_dir();
  // Without a data folder the path is relative, so it follows the working directory.
  if (!data) return std::filesystem::path(kUpdatesFolder);
  return *data / kUpdatesFolder;
}

std::string safe_file_name(std::string_view name) {
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  std::string kept;
  // Bytes of non-ASCII characters are all 0x80 or above, so dropping by byte drops them whole.
  for (const char c : text::trim(name)) {
    if (kept_in_file_name(c)) kept += c;
  }
  const auto first = kept.find_first_not_of('.');
  // Nothing survived, or only dots did, as with "..".
  if (first == std::string::npos) return std::string(kFallbackFileName);
  const auto last = kept.find_last_not_of('.');
  // Outer dots go, inner ones stay: ".fw.bin." becomes "fw.bin".
  return kept.substr(first, last - first + 1);
}

}  // namespace kestrival::core::update
