// The recordings' transcript sidecars ("<name>.wav.transcript.json"): their one size bound, kept
// by the writer and the reader alike, and the one place that writes them beside a recording and
// deletes them with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "kestrival/asr/transcript.hpp"

namespace kestrival::core::engine {

// Whatever the client writes as a sidecar it reads back: a record whose pretty form is longer is
// not written, and a longer file is no sidecar of this client. Room for a transcript as long as
// the longest cloud reply (1 MiB) with its fields and escapes, far above any utterance's.
inline constexpr std::uint64_t kMaxSidecarBytes = 4 * 1024 * 1024;

// The WAV path with ".transcript.json" appended.
[[nodiscard]] std::filesystem::path transcript_sidecar_path(const std::filesystem::path& wav);

// The record in its pretty form at `sidecar` (atomically); false when it could not be written or
// is longer than kMaxSidecarBytes (then nothing is written, with a warning).
bool write_sidecar_file(const std::filesystem::path& sidecar, const asr::TranscriptRecord& record);

// The sidecar beside `wav`; none when it is not a regular file of at most kMaxSidecarBytes (a
// FIFO or device is never waited on or read), cannot be read or is not a TranscriptRecord.
[[nodiscard]] std::optional<asr::TranscriptRecord> read_transcript_sidecar(
    const std::filesystem::path& wav);

// Every sidecar writer of the engine (a dictation's or macro's end, a WeChat dictation, a
// re-transcription) and the deletion of recordings meet here. A sidecar is written only beside a
// recording that is still there, the check and the rename in one step that a deletion cannot
// enter: a deletion comes before the check and wins, or after the rename and removes what was
// written. So a recording deleted while its transcript was being made never gets it back.
class SidecarStore {
 public:
  enum class Written {
    Kept,           // the sidecar is on disk
    RecordingGone,  // the recording was deleted: nothing written, the record is dropped
    Failed,         // it could not be written; the recording is still there
  };

  // Writes `record` as the sidecar of the recording at `wav`. Blocks on the file system, and
  // on a deletion under way; never call it holding the state lock.
  Written write(const std::filesystem::path& wav, const asr::TranscriptRecord& record);
  // Deletes the recording at `wav` (unless `keep_wav`: it is still being recorded) and its
  // sidecar; files only, failures ignored.
  void remove(const std::filesystem::path& wav, bool keep_wav);

 private:
  std::mutex mutex_;  // across one write's check and rename, and one deletion
};

}  // namespace kestrival::core::engine
