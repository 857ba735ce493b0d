// The entry point of the desktop module (desktop_module.hpp).
#include "kestrival/shell/desktop_module.hpp"

extern "C" [[gnu::visibility(
    "default")]] kestrival::Result<std::unique_ptr<kestrival::shell::DesktopHost>, std::string>
kestrival_start_desktop_host(const kestrival::shell::AssetSource& assets,
                             kestrival::shell::CommandDispatcher& dispatcher,
                             kestrival::shell::GtkHostOptions options) {
  // The declared type and the definition must not drift apart.
  static_assert(
      std::is_same_v<decltype(kestrival_start_desktop_host), kestrival::shell::DesktopHostStart>);
  auto host = kestrival::shell::GtkHost::start(assets, dispatcher, std::move(options));
  if (!host) return kestrival::fail(std::move(host.error()));
  return std::unique_ptr<kestrival::shell::DesktopHost>(std::move(*host));
}
