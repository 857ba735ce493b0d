/*
 * Talks to a line-based server over a Unix stream socket, with a time limit on each wait for
 * input. Input arrives through fill(), which appends to buffer_; read_line() cuts lines off its
 * front, so bytes after a newline are kept for the next call. The object owns its descriptor, and
 * a move leaves -1 in the source.
 */
#include "kestrival/testkit/unix_line_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace kestrival::testkit {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::optional<UnixLineClient> UnixLineClient::connect(const std::filesystem::path& path,
                                                      std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& name = path.native();
  // The comparison keeps room for the terminating zero, which address{} already supplies: a
  // 108-byte sun_path takes names of up to 107 bytes.
  if (name.size() >= sizeof address.sun_path) {
    if (error) *error = "path too long";
    return std::nullopt;
  }
  std::memcpy(address.sun_path, name.data(), name.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Read before close(), which may change errno.
    if (error) *error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  return UnixLineClient(fd);
}

// Tries at least once, even with a zero limit, then pauses 2 ms between attempts.
std::optional<UnixLineClient> UnixLineClient::connect_when_listening(
    const std::filesystem::path& path, milliseconds limit) {
  const auto until = steady_clock::now() + limit;
  for (;;) {
    if (auto client = connect(path)) return client;
    if (steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(2));
  }
}

UnixLineClient::UnixLineClient(UnixLineClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

UnixLineClient& UnixLineClient::operator=(UnixLineClient&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

UnixLineClient::~UnixLineClient() {
  close();
}

// A repeated call does nothing, since the exchange leaves -1 in fd_.
void UnixLineClient::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool UnixLineClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool UnixLineClient::send_line(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  return send(bytes);
}

// Returns the number of bytes added, 0 at the end of the stream, -1 when the limit passes and -2
// on an error. The callers below tell silence from closing by these values.
long UnixLineClient::fill(milliseconds limit) {
  pollfd p{fd_, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&p, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return -1;
  if (ready < 0) return -2;
  char chunk[8192];
  const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
  if (got < 0) return -2;
  buffer_.append(chunk, static_cast<std::size_t>(got));
  return got;
}

// The limit covers the whole line: with 100 ms and a first piece after 30, the next fill() gets
// about 70. A line already buffered is returned even with a zero limit, and an unfinished one
// stays in buffer_.
std::optional<std::string> UnixLineClient::read_line(milliseconds limit) {
  const auto until = steady_clock::now() + limit;
  for (;;) {
    if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(until - steady_clock::now());
    if (left.count() <= 0 || fill(left) <= 0) return std::nullopt;
  }
}

// Throws away whatever arrives meanwhile. An error such as a reset connection counts as closed,
// just like the end of the stream.
bool UnixLineClient::wait_closed(milliseconds limit) {
  const auto until = steady_clock::now() + limit;
  for (;;) {
    buffer_.clear();
    const auto left = std::chrono::duration_cast<milliseconds>(until - steady_clock::now());
    if (left.count() <= 0) return false;
    const long got = fill(left);
    if (got == 0 || got == -2) return true;
    if (got == -1) return false;
  }
}

// Bytes left over from an earlier read count as noise, and so does a closed connection, for which
// fill() gives 0 and not -1.
bool UnixLineClient::stays_silent(milliseconds quiet) {
  return buffer_.empty() && fill(quiet) == -1;
}

}  // namespace kestrival::testkit
