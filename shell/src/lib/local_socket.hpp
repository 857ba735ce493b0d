// The client's own Unix sockets in its data folder (the sim-control socket, the window requests):
// listened on owner-only, and served to peers of the same user alone.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "kestrival/base/result.hpp"

namespace kestrival::shell {

// `name` in the client's data folder (a relative "kestrival-data" folder where none is known).
[[nodiscard]] std::filesystem::path data_socket_path(std::string_view name);

// A listening socket at `socket`, mode 0600. A socket file an earlier run left there is
// replaced; any other kind of file stays and the bind fails.
[[nodiscard]] Result<int, std::string> listen_owner_only(const std::filesystem::path& socket);

// "{what}: {the text of errno}", for the socket call `what` that just failed.
[[nodiscard]] std::string os_error(std::string_view what);

// Whether the peer of the connected `fd` runs as this process's user.
bool same_user(int fd);

}  // namespace kestrival::shell
