// Makes a socket's folder ready and clears the socket's place (UnixListener::open).
#pragma once

#include <filesystem>
#include <string>

#include "kestrival/base/result.hpp"
#include "kestrival/base/unix_server.hpp"

namespace kestrival::unix_server {

// The folder of `path` made ready as `folder` says, then what is left at `path` removed as it
// says (unix_server.hpp).
[[nodiscard]] Result<void, std::string> prepare_socket_place(const std::filesystem::path& path,
                                                             SocketFolder folder);

// The system's text of `os_code` ("Too many open files (os error 24)").
[[nodiscard]] std::string os_text(int os_code);

}  // namespace kestrival::unix_server
