#include "kestrival/core/engine/flows/leftovers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string_view>
#include <system_error>

#include "engine/flows/maintenance_texts.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/core/engine/state/recorder.hpp"
#include "kestrival/core/engine/state/state.hpp"

namespace kestrival::core::engine {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kSidecarTmpMark = ".transcript.json.tmp.";

bool is_decimal(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A temporary file of the sidecar writer of a process other than this one: the sidecar's name,
// ".tmp.", the writer's process id and a counter.
bool is_foreign_sidecar_tmp(std::string_view name) {
  if (!name.starts_with(texts::kRecordingPrefix)) return false;
  const auto mark = name.rfind(kSidecarTmpMark);
  if (mark == std::string_view::npos) return false;
  const std::string_view rest = name.substr(mark + kSidecarTmpMark.size());
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos || !is_decimal(rest.substr(0, dot)) ||
      !is_decimal(rest.substr(dot + 1))) {
    return false;
  }
  long pid = 0;
  const auto digits = rest.substr(0, dot);
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  return parsed.ec != std::errc() || pid != static_cast<long>(::getpid());
}

bool is_unfinished_recording(std::string_view name) {
  return name.starts_with(texts::kRecordingPrefix) && name.ends_with(".partial.wav");
}

bool is_regular_file_here(const stdfs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void clear_recording_leftovers(const stdfs::path& folder) {
  std::error_code ec;
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const stdfs::path& path = it->path();
    const std::string name = path.filename().native();
    if (is_foreign_sidecar_tmp(name) && is_regular_file_here(path)) {
      (void)::unlink(path.c_str());
    } else if (is_unfinished_recording(name) && is_regular_file_here(path)) {
      if (auto repaired = WavWriter::repair_unclosed(path); !repaired) {
        log::warn(kLogTarget, "cannot repair the header of {}: {}", path.string(),
                  repaired.error());
      }
    }
  }
}

}  // namespace kestrival::core::engine
