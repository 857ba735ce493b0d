// A client of a Unix-domain stream socket that exchanges "\n"-ended lines, for tests that play
// the peer of a server (the companion input method of the input-method bridge).
//
// Waits are in real time with a limit, so a server that never answers fails the test instead of
// hanging it. Not thread-safe: one thread uses one client.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestrival/testkit/wait_limit.hpp"

namespace kestrival::testkit {

class UnixLineClient {
 public:
  // Connects to the socket at `path`; none (with errno's text in `error` when given) on failure.
  static std::optional<UnixLineClient> connect(const std::filesystem::path& path,
                                               std::string* error = nullptr);
  // Retries connect() until the server listens, for at most `limit`.
  static std::optional<UnixLineClient> connect_when_listening(
      const std::filesystem::path& path, std::chrono::milliseconds limit = kWaitLimit);

  UnixLineClient(UnixLineClient&& other) noexcept;
  UnixLineClient& operator=(UnixLineClient&& other) noexcept;
  ~UnixLineClient();

  // Writes the bytes as they are; false when the connection is broken.
  bool send(std::string_view bytes);
  // Writes `line` and "\n".
  bool send_line(std::string_view line);

  // The next line, without its "\n"; none at the end of the stream, on an error or when `limit`
  // passes first (the bytes of a partial line stay buffered).
  std::optional<std::string> read_line(std::chrono::milliseconds limit = kWaitLimit);
  // True once the server has closed the connection (end of stream or reset) within `limit`;
  // lines that arrive first are dropped.
  bool wait_closed(std::chrono::milliseconds limit = kWaitLimit);
  // True when no byte arrives for `quiet` (and the connection stays open).
  bool stays_silent(std::chrono::milliseconds quiet);

  void close();
  [[nodiscard]] int fd() const { return fd_; }

 private:
  explicit UnixLineClient(int fd) : fd_(fd) {}
  // Reads what is there within `limit`: >0 bytes, 0 end of stream, -1 time-out, -2 error.
  long fill(std::chrono::milliseconds limit);

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace kestrival::testkit
