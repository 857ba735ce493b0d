// Gathering audio: before it talks to the recogniser, the stream worker takes every command
// already waiting behind an Audio chunk, so that audio piled up while the recogniser was busy
// goes out in one request (or rides along with the session's Finish).
#pragma once

#include <functional>
#include <optional>

#include "kestrival/core/engine/state/stream_cmd.hpp"

namespace kestrival::core::engine {

struct Gathered {
  // What to handle now: the gathered Audio, the Finish with the gathered samples in front of its
  // tail, or the session's Cancel. None when another session's command or a Start cut in.
  std::optional<StreamCmd> now;
  // A command of another session (or a Start), to handle before reading the channel again.
  std::optional<StreamCmd> pending;
};

// `waiting` gives the next command already queued, without waiting; none when there is none.
// Every buffer it is done with goes back to `chunks`: those of the chunks appended to `first`'s,
// and the gathered samples' own when they are dropped (a Cancel, another session cutting in).
[[nodiscard]] Gathered gather_audio(StreamCmd::Audio first,
                                    const std::function<std::optional<StreamCmd>()>& waiting,
                                    ChunkPool& chunks);

}  // namespace kestrival::core::engine
