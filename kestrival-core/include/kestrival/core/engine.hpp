// The engine: handle, state, events and the packet path.
#pragma once

#include "kestrival/core/engine/handle.hpp"
#include "kestrival/core/engine/recorder.hpp"
#include "kestrival/core/engine/records.hpp"
#include "kestrival/core/engine/state.hpp"
#include "kestrival/core/engine/stream_cmd.hpp"
