// The POSIX side of the bridge's connections: whole-line writes and the shut-down that ends a
// connection's waits. Listening, accepting and the peer check are the shared Unix socket server's.
#pragma once

#include <cstddef>
#include <string_view>

#include "kestrival/base/unix_server.hpp"

namespace kestrival::input::ime::detail {

using Fd = kestrival::Fd;

// Writes all of `bytes`, blocking while the peer's buffer is full; false once the connection is
// broken or shut down (never raises SIGPIPE).
[[nodiscard]] bool send_all(int fd, std::string_view bytes);

// Writes what the peer's buffer takes of `bytes` now, without blocking: the count written, 0
// also when the connection is broken (never raises SIGPIPE).
[[nodiscard]] std::size_t send_now(int fd, std::string_view bytes);

// Ends both directions: a blocked send or receive on the socket returns at once.
void shut_down(int fd);

}  // namespace kestrival::input::ime::detail
