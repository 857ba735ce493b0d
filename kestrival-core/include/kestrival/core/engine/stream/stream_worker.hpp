// The stream worker: the engine task that turns a held voice key into live recognition and, at
// the key's release, into delivered text or an executed voice macro. It handles the StreamCmds of
// the packet path strictly in arrival order.
//
//   (void)spawn_stream_worker(engine, std::move(receivers.stream_cmds));  // once, by start-up
//
// Threads: the worker is one task; the recogniser, the input-method bridge and WeChat calls are
// made on it and block it, while later commands wait in the channel. Key events, the clipboard
// and macro steps run on the engine's blocking pool and are awaited.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/mpsc.hpp"
#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/core/engine/state/stream_cmd.hpp"
#include "kestrival/input/macro_steps.hpp"

namespace kestrival::core::engine {

// Spawns the worker over `commands`; its join handle goes into the engine's `stream_task`, so
// that shutdown can abort it. The error is spawn_task's.
[[nodiscard]] Result<void, std::string> spawn_stream_worker(
    const KestrivalEngine& engine, sync::mpsc::Receiver<StreamCmd> commands);

// A WeChat dictation failure: `last_error`, an error log entry, and, while the session's
// recording is open, the HUD's error note; then a snapshot.
void wechat_error(const KestrivalEngine& engine, std::uint64_t session, std::string message);

// Runs macro steps on the blocking pool (awaited without a limit), with the throttled
// accessibility prompt when a step lacks the permission: success or the error text.
[[nodiscard]] Result<void, std::string> run_macro_steps_with_permission_prompt(
    const KestrivalEngine& engine, const sync::Context& ctx, std::vector<input::MacroStep> steps);

}  // namespace kestrival::core::engine
