/*
 * Writes an executable Python script and a JSON file of replies into one directory, and names that
 * directory in an environment variable the script reads. The script prints its first line, then
 * answers each line of stdin with the next reply. It appends its start and its requests to
 * log.jsonl, which log() reads back.
 */
#include "kestrival/testkit/fake_worker.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "kestrival/testkit/speech_double.hpp"

namespace kestrival::testkit {
namespace {

constexpr const char* kScriptVar = "KESTRIVAL_FAKE_WORKER";

// Each process counts its replies from zero, and requests past the end of the list get {"ok":
// true}. A reply of <hex>ff00 writes the raw bytes ff and 00, so output need not be valid UTF-8.
// The <held> prefix is cut off before writing, so it can stand in front of <hex>.
constexpr std::string_view kProgram = R"PY(
import json
import os
import sys
import time

_dir = os.environ["KESTRIVAL_FAKE_WORKER"]
with open(os.path.join(_dir, "script.json"), encoding="utf-8") as f:
    script = json.load(f)


def log(entry):
    with open(os.path.join(_dir, "log.jsonl"), "a", encoding="utf-8") as f:
        f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def write_line(line):
    if line.startswith("<hex>"):
        data = bytes.fromhex(line[len("<hex>"):])
    else:
        data = line.encode("utf-8")
    sys.stdout.buffer.write(data + b"\n")
    sys.stdout.buffer.flush()


log({"pid": os.getpid(), "argv": sys.argv[1:], "fds": sorted(os.listdir("/proc/self/fd"))})
write_line(script["first_line"])
replies = script["replies"]
for i, line in enumerate(sys.stdin):
    log({"pid": os.getpid(), "request": line})
    reply = replies[i] if i < len(replies) else '{"ok": true}'
    if reply == "<hang>":
        time.sleep(3600)
    if reply.startswith("<held>"):
        reply = reply[len("<held>"):]
        while not os.path.exists(os.path.join(_dir, "released")):
            time.sleep(0.005)
    write_line(reply)
)PY";

}  // namespace

FakeWorker::FakeWorker(std::vector<std::string> replies, std::string first_line)
    : program_(dir_ / "fake-python") {
  json::Value list = json::Value::array();
  for (auto& reply : replies)
    list.push_back(std::move(reply));
  json::Value script = json::Value::object();
  script.add("first_line", std::move(first_line));
  script.add("replies", std::move(list));
  std::ofstream(dir_ / "script.json") << json::to_string(script);
  std::ofstream(program_) << "#!" << debian_python3().string() << "\n" << kProgram;
  if (::chmod(program_.c_str(), 0700) != 0) throw std::runtime_error("chmod failed");
  env_.set(kScriptVar, dir_.path().string());
}

// Only the existence of the file counts. It is not removed here, so later held replies pass at
// once too.
void FakeWorker::release() const {
  std::ofstream(dir_ / "released") << "";
}

std::vector<json::Value> FakeWorker::log() const {
  std::vector<json::Value> out;
  std::ifstream in(dir_ / "log.jsonl");
  for (std::string line; std::getline(in, line);) {
    // Lines that do not parse are skipped, such as one still being written.
    if (auto value = json::parse(line)) out.push_back(std::move(*value));
  }
  return out;
}

}  // namespace kestrival::testkit
