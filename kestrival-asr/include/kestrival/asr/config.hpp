// Recognition settings, stored in the configuration under `asr`.
//
// JSON form: all eight keys in declaration order, `worker_python` null when none; every key but
// `worker_python` is required when read; unknown keys are skipped; the positional form (an array
// of exactly eight values) is read as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestrival/base/json.hpp"
#include "kestrival/base/result.hpp"

namespace kestrival::asr {

enum class AsrProvider { LocalSenseVoice, OpenAiCompatible, Disabled };

// "local_sense_voice", "open_ai_compatible", "disabled".
std::string_view json_name(AsrProvider provider);
// "LocalSenseVoice", "OpenAiCompatible", "Disabled": the `model` of a failed transcription.
std::string_view display_name(AsrProvider provider);

struct AsrConfig {
  AsrProvider provider = AsrProvider::LocalSenseVoice;
  std::filesystem::path model_dir;  // holds "model.int8.onnx" and "tokens.txt"
  std::size_t threads = 4;
  std::optional<std::filesystem::path> worker_python;  // none: the interpreter search decides
  std::uint64_t idle_unload_secs = 300;                // 0: never unload
  std::string cloud_base_url;                          // "/audio/transcriptions" is appended
  std::string cloud_api_key;                           // as typed; a secret, never logged
  std::string cloud_model;

  // The defaults around the given folder and interpreter; no file-system access.
  static AsrConfig default_with_dirs(std::filesystem::path model_dir,
                                     std::optional<std::filesystem::path> worker_python);

  bool operator==(const AsrConfig&) const = default;
};

// The public OpenAI API: the host the cloud transcription tests for when no key is set.
inline constexpr std::string_view kDefaultCloudBaseUrl = "https://api.openai.com/v1";

[[nodiscard]] json::Status read_json(json::Input in, AsrProvider& out);
void write_json(json::Writer& w, AsrProvider provider);
[[nodiscard]] json::Status read_json(json::Input in, AsrConfig& out);

// The writers' one failure: JSON text holds UTF-8 only.
inline constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";

// kPathNotUtf8 when `model_dir` or `worker_python` is not UTF-8.
[[nodiscard]] Result<void, std::string> check_writable(const AsrConfig& config);
// Precondition: check_writable(config) passed.
void write_json(json::Writer& w, const AsrConfig& config);

// The writers, checked first.
[[nodiscard]] Result<std::string, std::string> to_json_text(const AsrConfig& config,
                                                            json::Layout layout);
[[nodiscard]] Result<json::Value, std::string> to_json_value(const AsrConfig& config);

}  // namespace kestrival::asr
