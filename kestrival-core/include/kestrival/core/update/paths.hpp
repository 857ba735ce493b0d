// Where firmware downloads go, and how a file name from the update service is made safe for
// that folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrival::core::update {

// "updates" inside the per-user data folder; the relative path "updates" when there is no home
// to derive that folder from. Creates nothing.
[[nodiscard]] std::filesystem::path updates_dir();

// The service's name reduced to one plain file name: the part after the last "/" or "\",
// trimmed of white space, with every character other than ASCII letters, digits and "+-._"
// dropped and the dots at both ends removed; "firmware.bin" when nothing is left. The result
// never holds a path separator and never starts with a dot.
[[nodiscard]] std::string safe_file_name(std::string_view name);

}  // namespace kestrival::core::update
