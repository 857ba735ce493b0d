// Where the input-method bridge listens.
#pragma once

#include <filesystem>
#include <string_view>

namespace kestrival::input::ime {

inline constexpr std::string_view ime_socket_env_var = "KESTRIVAL_IME_SOCK";

struct SocketLocation {
  std::filesystem::path path;
  // The socket's folder belongs to the application: the server makes it owner-only (0700) and
  // binds nowhere else. A folder the user named through the environment is only created when
  // missing (owner-only), never changed.
  bool app_folder = false;
};

// KESTRIVAL_IME_SOCK when set and not empty; else "ime.sock" in the per-user data folder; else,
// when no data folder is known, "kestrival-ime.sock" in an owner-only folder
// "kestrival-ime-{uid}" of the temporary directory (never straight in the shared one).
[[nodiscard]] SocketLocation ime_socket_path();

}  // namespace kestrival::input::ime
