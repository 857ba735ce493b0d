/*
 * Builds socket paths in the data folder and words socket errors; call os_error before anything
 * else can change errno.
 */
#include "sockets/local_socket.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "kestrival/base/fs.hpp"

namespace kestrival::shell {

std::filesystem::path data_socket_path(std::string_view name) {
  auto dir = fs::data_dir();
  return (dir ? *dir : std::filesystem::path("kestrival-data")) / name;
}

std::string os_error(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

}  // namespace kestrival::shell
