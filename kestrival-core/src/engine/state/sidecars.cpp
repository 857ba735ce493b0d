/*
 * Stores, reads and deletes the JSON transcript that belongs to a WAV recording. SidecarStore's
 * write and remove share one mutex, so checking that the WAV still exists and writing its sidecar
 * form one step: a transcript that arrives after its recording was removed cannot leave an orphan
 * file. Reading takes no lock and reports every failure as nullopt.
 */
#include "kestrival/core/engine/state/sidecars.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/state/state.hpp"
#include "kestrival/base/fs.hpp"
#include "kestrival/base/json.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/base/text.hpp"

namespace kestrival::core::engine {
namespace {

bool is_recording_file(const std::filesystem::path& path) {
  struct stat st {};
  // Any stat failure counts as gone; a symbolic link to a regular file passes, because stat
  // follows it.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool write_sidecar_file(const std::filesystem::path& sidecar, const asr::TranscriptRecord& record) {
  const std::string text = json::to_text(record, json::Layout::Pretty);
  // The same bound that reading applies; a text of exactly kMaxSidecarBytes is still written.
  if (text.size() > kMaxSidecarBytes) {
    log::warn(kLogTarget, "transcript of {} bytes not kept in {}: more than {} bytes", text.size(),
              sidecar.string(), kMaxSidecarBytes);
    return false;
  }
  return fs::write_atomic(sidecar, text).has_value();
}

std::optional<asr::TranscriptRecord> read_transcript_sidecar(const std::filesystem::path& wav) {
  auto text = fs::read_text_file_bounded(transcript_sidecar_path(wav), kMaxSidecarBytes);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  auto record = json::read_text<asr::TranscriptRecord>(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

SidecarStore::Written SidecarStore::write(const std::filesystem::path& wav,
                                          const asr::TranscriptRecord& record) {
  std::lock_guard lock(mutex_);
  if (!is_recording_file(wav)) return Written::RecordingGone;
  return write_sidecar_file(transcript_sidecar_path(wav), record) ? Written::Kept : Written::Failed;
}

void SidecarStore::remove(const std::filesystem::path& wav, bool keep_wav) {
  std::lock_guard lock(mutex_);
  // Results are ignored, so a file already missing does not stop the other's removal.
  if (!keep_wav) (void)::unlink(wav.c_str());
  (void)::unlink(transcript_sidecar_path(wav).c_str());
}

}  // namespace kestrival::core::engine
