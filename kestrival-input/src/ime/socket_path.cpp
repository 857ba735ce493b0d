/*
 * Picks the socket's path: a non-empty environment variable first, then the data directory, then
 * the temporary directory.
 */
#include "kestrival/input/ime/socket_path.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "kestrival/base/fs.hpp"

namespace kestrival::input::ime {

SocketLocation ime_socket_path() {
  const char* configured = std::getenv(std::string(ime_socket_env_var).c_str());
  if (configured && *configured) return {configured, false};
  if (auto data = fs::data_dir()) return {*data / "ime.sock", true};
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  // The effective user id separates users sharing one temporary directory: id 501 gives
  // kestrival-ime-501.
  return {tmp / ("kestrival-ime-" + std::to_string(::geteuid())) / "kestrival-ime.sock", true};
}

}  // namespace kestrival::input::ime
