// The recordings folder as the history page sees it: each WAV file with its length, size,
// completeness, time and transcript, and the deletion of one with its transcript.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/asr/transcript.hpp"
#include "kestrival/base/json.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/core/engine/state/handle.hpp"

namespace kestrival::core::engine {

struct RecordingItem {
  std::string name;
  std::string path;    // folder joined with the name, as display text
  double seconds = 0;  // two decimals; 0 when the file is not a readable WAV
  std::uint64_t bytes = 0;
  bool complete = false;          // the name holds no ".partial."
  std::uint64_t modified_ms = 0;  // 0 when unknown or before the epoch
  asr::TranscriptRecord transcript;

  bool operator==(const RecordingItem&) const = default;
};

void write_json(json::Writer& w, const RecordingItem& item);

// What a listing works on, copied from the state under one read lock.
struct RecordingsView {
  std::filesystem::path folder;
  std::optional<std::filesystem::path> open_recording;
  std::map<std::string, asr::TranscriptRecord> cached;
};

// Blocking: the folder's recordings, newest first (equal times in the folder's order). The
// recording being written is left out; only regular files have their header read.
[[nodiscard]] std::vector<RecordingItem> scan_recordings(const RecordingsView& view);

// The WAV length the header declares: sample frames over the sample rate (a rate of 0 read as
// 1); none for anything that is not a regular RIFF/WAVE file with a format and a data chunk (a
// FIFO or device is never waited on or read). A data
// chunk declared empty is measured from the file's end instead: a recording whose process was
// killed keeps the header it started with.
[[nodiscard]] std::optional<double> wav_header_seconds(const std::filesystem::path& file);

// The scan on the blocking pool; an empty list when it cannot complete.
[[nodiscard]] std::vector<RecordingItem> list_recordings(const KestrivalEngine& engine,
                                                         const sync::Context& ctx);

// The entry `name` of the recordings folder `folder`; none when the name holds "/", "\" or a NUL
// byte, so that it could reach beyond the folder or name another file than it says (the system
// reads a path only up to its first NUL). Both commands that take a recording name join it here.
[[nodiscard]] std::optional<std::filesystem::path> recording_path(
    const std::filesystem::path& folder, std::string_view name);

// Removes the recording `name` and its transcript sidecar (failures ignored, the file being
// recorded never), drops its cached transcript and sends RecordingsChanged. A name that does
// not start with "kestrival-" or holds "/", "\" or a NUL byte: "非法文件名", nothing changed.
[[nodiscard]] Result<void, std::string> delete_recording(const KestrivalEngine& engine,
                                                         std::string_view name);

}  // namespace kestrival::core::engine
