// Where the client's own Unix sockets live (the sim-control socket, the window requests), and
// the error text of their socket calls. Serving them is the shared Unix socket server's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrival::shell {

// `name` in the client's data folder (a relative "kestrival-data" folder where none is known).
[[nodiscard]] std::filesystem::path data_socket_path(std::string_view name);

// "{what}: {the text of errno}", for the socket call `what` that just failed.
[[nodiscard]] std::string os_error(std::string_view what);

}  // namespace kestrival::shell
