// Download, verification and installation of the SenseVoice int8 speech model.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestrival/asr/error.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/blocking_pool.hpp"
#include "kestrival/base/sync/context.hpp"

namespace kestrival::asr {

inline constexpr std::string_view kModelArchiveName =
    "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17.tar.bz2";
inline constexpr std::string_view kModelArchiveRoot =
    "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17";

// Where the archive comes from and what it must hash to.
struct ModelSource {
  // The last path segment is kModelArchiveName.
  std::string url =
      "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/"
      "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17.tar.bz2";
  // SHA-256 as 64 lower-case hex digits; none: the built-in digest, the build setting
  // KESTRIVAL_MODEL_SHA256. Without either an install fails before anything is fetched, so that
  // no download is ever unpacked unchecked.
  std::optional<std::string> sha256;
  // The download has no overall time limit, but ends when nothing of the reply (head or body)
  // arrives for this long.
  std::chrono::milliseconds stall_limit = std::chrono::seconds(60);
};

// Percent (0 to 100) and text; called on the calling thread, never from the unpacking job.
using ModelProgress = std::function<void(std::uint8_t percent, std::string text)>;

// Puts the model into `model_dir` unless both model files are there already: download (no time
// limit but the source's stall limit; the Context can abandon it) into a working folder beside
// `model_dir`, digest check, unpacking on `pool`, then one rename. The working folder is removed on
// every outcome; the model folder is changed only by that rename (and the removal of an empty
// folder just before). Failures report no progress.
[[nodiscard]] Result<void, AsrError> download_sensevoice_model(
    const sync::Context& ctx, sync::BlockingPool& pool, const std::filesystem::path& model_dir,
    const ModelProgress& progress, const ModelSource& source = {});

}  // namespace kestrival::asr
