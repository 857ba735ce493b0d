// The engine: handle, state, events and the packet path.
#pragma once

#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/core/engine/state/recorder.hpp"
#include "kestrival/core/engine/state/records.hpp"
#include "kestrival/core/engine/state/state.hpp"
#include "kestrival/core/engine/state/stream_cmd.hpp"
