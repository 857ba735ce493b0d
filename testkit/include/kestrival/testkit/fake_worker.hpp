// A stand-in recognition worker for tests of the client side: an executable Python script (run by
// Debian's python3) that takes the place of the interpreter, ignores the program it is handed and
// answers with scripted lines, so that a test can make a worker misbehave in ways the real
// script never does.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/json.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::testkit {

class FakeWorker {
 public:
  // A reply that is never sent: the worker stops answering.
  static constexpr const char* kHang = "<hang>";
  // A line (reply or first line) of raw bytes, given in hexadecimal: hex("ff") is the byte 0xFF.
  static std::string hex(std::string_view digits) { return "<hex>" + std::string(digits); }
  // A reply sent only once release() was called: a recognition that takes as long as the test
  // wants.
  static std::string held(std::string_view reply) { return "<held>" + std::string(reply); }

  // `first_line` is written at start (the ready line by default); then the i-th request line gets
  // `replies[i]` (each written as given, with a line feed), and later ones {"ok": true}.
  explicit FakeWorker(std::vector<std::string> replies,
                      std::string first_line = R"({"ready": true})");

  // Give this as the settings' interpreter.
  const std::filesystem::path& program() const { return program_; }

  // Lets the held replies go, those waiting and those to come.
  void release() const;

  // One record per start, in order: {"pid": N, "argv": [...], "fds": ["0", "1", ...]} (the open
  // descriptors at start) and the request lines it received: {"pid": N, "request": "..."}.
  std::vector<json::Value> log() const;

 private:
  TempDir dir_;
  ScopedEnv env_;
  std::filesystem::path program_;
};

}  // namespace kestrival::testkit
