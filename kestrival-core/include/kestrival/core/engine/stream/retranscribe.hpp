// Re-transcription of a stored recording, on request from the debug-only history view: the
// command queues a job and answers at once; one worker task runs the jobs in arrival order,
// rewrites the transcript sidecar and cache entry, and optionally delivers the new text.
#pragma once

#include <string>
#include <string_view>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/mpsc.hpp"
#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/core/engine/state/stream_cmd.hpp"

namespace kestrival::core::engine {

inline constexpr std::string_view kNotAFinishedRecording = "只能转写完整结束的本机录音文件";
inline constexpr std::string_view kRecordingNotFound = "找不到该录音文件";

// A finished recording's own file name: "kestrival-…" ending ".wav", without ".partial." and
// without a folder; byte-exact and case-sensitive.
[[nodiscard]] bool is_finished_recording_name(std::string_view name);

// Checks the request (the command's debug-history guard has let it through), marks the recording
// "queued" and hands the job to the worker.
[[nodiscard]] Result<void, std::string> retranscribe(const KestrivalEngine& engine,
                                                     const std::string& name, bool auto_paste);

// Spawns the worker over `jobs`; it runs until the channel closes or shutdown ends it (its
// abort is kept in the handle's `asr_worker`).
[[nodiscard]] Result<void, std::string> spawn_asr_worker(
    const KestrivalEngine& engine, sync::mpsc::Receiver<RetranscribeJob> jobs);

}  // namespace kestrival::core::engine
