/*
 * Puts a Python package named sherpa_onnx into a temporary folder and sets PYTHONPATH to it, so
 * that a Python process started with this environment can import the double in place of the speech
 * library. The two sides share only that folder: the package reads settings.json once, at import,
 * and appends its calls to calls.jsonl, which calls() parses. configure() therefore affects only
 * processes that import the package afterwards.
 */
#include "kestrival/testkit/speech_double.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "kestrival/testkit/file_text.hpp"

namespace kestrival::testkit {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kSettingsVar = "KESTRIVAL_SPEECH_DOUBLE";

// from_sense_voice is recorded before its delay and gate, so a test can see loading begin and then
// create the load_gate file to let it go on. In decode_stream the exit, error and garbage settings
// act before the call is recorded, so a recorded decode has produced a text. The flush before
// os._exit is needed because that call drops buffered output. With two entries in texts, a
// recognizer's first two decodes take them and the third falls back to text. A stderr_fill of 2500
// writes lines of 1024, 1024 and 452 bytes, newlines included.
constexpr std::string_view kPackage = R"PY(import json
import os
import sys
import time

_DIR = os.environ["KESTRIVAL_SPEECH_DOUBLE"]

def _load_settings():
    try:
        with open(os.path.join(_DIR, "settings.json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}

_S = _load_settings()

def _record(entry):
    with open(os.path.join(_DIR, "calls.jsonl"), "a", encoding="utf-8") as f:
        f.write(json.dumps(entry, ensure_ascii=False) + "\n")

_record({"call": "import", "pid": os.getpid()})
if "stdout_at_load" in _S:
    sys.stdout.write(_S["stdout_at_load"] + "\n")
    sys.stdout.flush()
for _line in _S.get("stderr_at_load", []):
    if isinstance(_line, dict):
        sys.stderr.buffer.write(bytes.fromhex(_line["hex"]))
    else:
        sys.stderr.buffer.write((_line + "\n").encode("utf-8"))
_fill = int(_S.get("stderr_fill", 0))
while _fill > 0:
    _n = min(_fill, 1024)
    sys.stderr.buffer.write(b"e" * (_n - 1) + b"\n")
    _fill -= _n
sys.stderr.flush()

class _Result:
    def __init__(self):
        self.text = ""

class _Stream:
    def __init__(self):
        self.result = _Result()

    def accept_waveform(self, sample_rate, samples):
        n = int(len(samples))
        _record({"call": "accept_waveform", "sample_rate": sample_rate, "samples": n,
                 "dtype": str(samples.dtype),
                 "first": float(samples[0]) if n else None,
                 "last": float(samples[-1]) if n else None})

class OfflineRecognizer:
    def __init__(self):
        self._decodes = 0

    @classmethod
    def from_sense_voice(cls, **kwargs):
        _record({"call": "from_sense_voice", "kwargs": kwargs})
        time.sleep(float(_S.get("load_delay_s", 0)))
        while "load_gate" in _S and not os.path.exists(_S["load_gate"]):
            time.sleep(0.01)
        if "load_error" in _S:
            raise RuntimeError(_S["load_error"])
        return cls()

    def create_stream(self):
        _record({"call": "create_stream"})
        return _Stream()

    def decode_stream(self, stream):
        time.sleep(float(_S.get("decode_delay_s", 0)))
        if "exit_in_decode" in _S:
            os._exit(int(_S["exit_in_decode"]))
        if "decode_error" in _S:
            raise RuntimeError(_S["decode_error"])
        if "garbage_in_decode" in _S:
            sys.stdout.write(_S["garbage_in_decode"] + "\n")
            sys.stdout.flush()
            os._exit(0)
        texts = _S.get("texts", [])
        if self._decodes < len(texts):
            text = texts[self._decodes]
        else:
            text = _S.get("text", "\u6d4b\u8bd5\u6587\u672c")
        self._decodes += 1
        stream.result.text = text
        _record({"call": "decode_stream", "text": text})
)PY";

}  // namespace

// Takes the first path that dpkg lists for python3-minimal, ends in /bin/python3 and exists.
// Without dpkg or the package there is no output to read, and the result is an empty path.
stdfs::path debian_python3() {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen("dpkg -L python3-minimal 2>/dev/null", "r"),
                                             ::pclose);
  if (!pipe) return {};
  std::array<char, 4096> line{};
  while (std::fgets(line.data(), static_cast<int>(line.size()), pipe.get()) != nullptr) {
    std::string path(line.data());
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
      path.pop_back();
    std::error_code ec;
    if (path.ends_with("/bin/python3") && stdfs::exists(path, ec)) return path;
  }
  return {};
}

SpeechDouble::SpeechDouble() {
  stdfs::create_directories(dir_ / "sherpa_onnx");
  write_file(dir_ / "sherpa_onnx" / "__init__.py", kPackage);
  // Both variables hold the same folder: the first lets Python find the package, the second tells
  // the package where its settings and call log lie. Without the second its import raises
  // KeyError.
  env_.set("PYTHONPATH", dir_.path().string()).set(kSettingsVar, dir_.path().string());
}

void SpeechDouble::configure(const json::Value& settings) const {
  write_file(dir_ / "settings.json", json::to_string(settings));
}

std::vector<json::Value> SpeechDouble::calls() const {
  std::vector<json::Value> out;
  std::istringstream lines(testkit::read_file(dir_ / "calls.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    auto value = json::parse(line);
    // A line that does not parse is left out, such as one the Python process has only half
    // written.
    if (value) out.push_back(std::move(*value));
  }
  return out;
}

std::vector<json::Value> SpeechDouble::calls(std::string_view name) const {
  std::vector<json::Value> out;
  for (auto& call : calls()) {
    const json::Value* called = call.find("call");
    if (called && called->get_string() && *called->get_string() == name) out.push_back(call);
  }
  return out;
}

}  // namespace kestrival::testkit
