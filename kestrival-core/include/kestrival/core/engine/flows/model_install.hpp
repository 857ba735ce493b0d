// The local speech model installation behind the "download local model" command: the model
// files when missing, a worker check, the offline runtime only when the worker does not start,
// and progress as CoreEvent::ModelProgress.
#pragma once

#include <cstdint>
#include <string>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/core/engine/state/handle.hpp"

namespace kestrival::core::engine {

// The model stage's percent as the installation reports it: three quarters, rounded down.
[[nodiscard]] constexpr std::uint8_t scaled_model_percent(std::uint8_t stage_percent) {
  return static_cast<std::uint8_t>(static_cast<unsigned>(stage_percent) * 3u / 4u);
}

// Runs the whole installation in the caller's thread under model_download_lock; a second call
// while one runs answers "离线模型正在下载中，请勿重复触发" at once. Failure is only the answer:
// no event is sent for it. When the settings named an interpreter that did not start and the
// runtime was installed, the setting is cleared under config_lock (unless changed meanwhile).
[[nodiscard]] Result<void, std::string> download_local_model(const KestrivalEngine& engine,
                                                             const sync::Context& ctx);

}  // namespace kestrival::core::engine
