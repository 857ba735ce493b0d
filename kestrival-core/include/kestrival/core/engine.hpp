// The engine: its handle, its events and records, the open recording's types and the stream
// commands.
#pragma once

#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/core/engine/state/recorder.hpp"
#include "kestrival/core/engine/state/records.hpp"
#include "kestrival/core/engine/state/stream_cmd.hpp"
