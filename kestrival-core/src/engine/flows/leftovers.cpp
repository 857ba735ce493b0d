/*
 * Tidies a recordings folder after writers that did not finish: foreign temporary files of
 * sidecars are removed, then unfinished recordings get their WAV header repaired. Both steps pick
 * files by name, so other files in the folder are left alone.
 */
#include "kestrival/core/engine/flows/leftovers.hpp"

#include <sys/stat.h>

#include <string_view>
#include <system_error>

#include "engine/flows/maintenance_texts.hpp"
#include "engine/state/state.hpp"
#include "kestrival/base/fs.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/core/engine/state/recorder.hpp"

namespace kestrival::core::engine {
namespace {

namespace stdfs = std::filesystem;

// A sidecar of a recording: only those are the sidecar writer's, the folder is the user's.
bool is_sidecar_name(std::string_view name) {
  return name.starts_with(texts::kRecordingPrefix) && name.ends_with(".transcript.json");
}

bool is_unfinished_recording(std::string_view name) {
  return name.starts_with(texts::kRecordingPrefix) && name.ends_with(".partial.wav");
}

// lstat does not follow links, so a symbolic link with a matching name is not repaired through to
// its target.
bool is_regular_file_here(const stdfs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void clear_recording_leftovers(const stdfs::path& folder) {
  fs::remove_foreign_temps(folder, is_sidecar_name);
  std::error_code ec;
  // A folder that cannot be opened or read further ends the loop quietly.
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const stdfs::path& path = it->path();
    const std::string name = path.filename().native();
    if (is_unfinished_recording(name) && is_regular_file_here(path)) {
      // One failed repair is logged and the loop goes on.
      if (auto repaired = WavWriter::repair_unclosed(path); !repaired) {
        log::warn(kLogTarget, "cannot repair the header of {}: {}", path.string(),
                  repaired.error());
      }
    }
  }
}

}  // namespace kestrival::core::engine
