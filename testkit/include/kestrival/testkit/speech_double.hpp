// A stand-in for the speech package the recognition worker imports (`sherpa_onnx`), for running
// the real worker script under Debian's own python3 (with python3-numpy) in tests.
//
// The double offers exactly what the worker calls: OfflineRecognizer.from_sense_voice(**kwargs),
// create_stream(), stream.accept_waveform(sample_rate, samples), decode_stream(stream) and
// stream.result.text. Each decode returns the next of the scripted texts. Every call is recorded,
// one JSON object per line, so a test can see what the worker handed over. Behaviour is read
// from a settings file at import, so a test configures the double before it starts the worker.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kestrival/base/json.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::testkit {

// Debian's python3 interpreter, located through the package that installs it (python3-minimal),
// never through PATH (which may lead to another installation). Empty when it is not installed.
std::filesystem::path debian_python3();

// Settings of the double (all optional), as a JSON object:
//   "texts": [..]            texts of successive decodes; after the last one, "text"
//   "text": "..."            text of every further decode (default "测试文本")
//   "stdout_at_load": "..."  written to standard output at import (a stray warning)
//   "stderr_at_load": [..]   lines written to standard error at import; a line given as
//                            {"hex": "ff0a"} is written as those raw bytes
//   "stderr_fill": 1048576   that many more bytes of standard error at import, in lines
//   "load_error": "..."      from_sense_voice raises RuntimeError with this text
//   "load_delay_s": 1.5      sleep in from_sense_voice
//   "load_gate": "/path"     from_sense_voice waits until a file exists at this path
//   "decode_delay_s": 30     sleep in decode_stream (a hung worker)
//   "decode_error": "..."    decode_stream raises RuntimeError with this text
//   "exit_in_decode": 3      decode_stream ends the process with this code (a dying worker)
//   "garbage_in_decode": "x" decode_stream writes this line to standard output and ends the
//                            process (a worker answering garbage)
// Recorded calls: {"call": "import", "pid": N} (each process, first), {"call":
// "from_sense_voice", "kwargs": {...}}, {"call": "create_stream"},
// {"call": "accept_waveform", "sample_rate": 16000, "samples": N, "dtype": "float32",
// "first": x, "last": y}, {"call": "decode_stream", "text": "..."}.
class SpeechDouble {
 public:
  // Writes the package into a fresh folder; points PYTHONPATH and the double's settings variable
  // at it for the scope of the object (not thread-safe: create it before starting threads).
  SpeechDouble();

  // Replaces the settings; takes effect in workers started afterwards.
  void configure(const json::Value& settings) const;
  // The calls recorded so far, in order, by every process that used the double.
  std::vector<json::Value> calls() const;
  // Only the calls named `name`.
  std::vector<json::Value> calls(std::string_view name) const;

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace kestrival::testkit
