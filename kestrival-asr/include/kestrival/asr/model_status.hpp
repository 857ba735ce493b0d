// Whether local recognition can run: the model check, the interpreter search and the status
// built from them alone. All blocking (file checks).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "kestrival/asr/config.hpp"
#include "kestrival/base/json.hpp"

namespace kestrival::asr {

struct ModelStatus {
  bool installed = false;  // both model files are in the configured folder
  std::string model_dir;   // display text
  bool runtime_available = false;
  std::string runtime_hint;  // a short Chinese explanation, or the last start failure
  bool operator==(const ModelStatus&) const = default;
};

// Only ever written, compactly inside the snapshot.
void write_json(json::Writer& w, const ModelStatus& status);

// Both "model.int8.onnx" and "tokens.txt" in `model_dir` are regular files.
bool is_sensevoice_installed(const std::filesystem::path& model_dir);

// Development checkouts keep an interpreter and a model folder next to the sources; only debug
// builds look for them, so a shipped client never runs a Python it finds around its working
// directory.
#ifdef NDEBUG
inline constexpr bool kSearchDevPaths = false;
#else
inline constexpr bool kSearchDevPaths = true;
#endif

// The interpreter the local worker would use: the configured one when it is a regular file, else
// the installed runtime's, else (with `search_dev_paths`) a development checkout's; none when
// nothing is found.
std::optional<std::filesystem::path> detect_worker_python(
    const std::optional<std::filesystem::path>& configured,
    bool search_dev_paths = kSearchDevPaths);

// Built from the file checks only: `runtime_available` is false.
ModelStatus inspect_model_status(const AsrConfig& config);

}  // namespace kestrival::asr
