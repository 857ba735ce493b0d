// The recognition worker: a Python 3 program carried inside the client and handed to the
// interpreter after "-c", followed by the model folder and the thread count. It is never written
// to disk.
//
// Protocol (one JSON object per line, both ways): after the recogniser is loaded the worker
// writes {"ready": true}; then every non-blank request line gets exactly one reply line. It keeps
// one streaming session (stream_start, stream_push, stream_finish, stream_cancel) and answers
// whole-file "wav" requests; it exits when its standard input ends.
#pragma once

#include <string_view>

namespace kestrival::asr {

std::string_view worker_script();

}  // namespace kestrival::asr
