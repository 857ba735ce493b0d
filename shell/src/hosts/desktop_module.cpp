/*
 * Turns the module's bytes embedded in the program into a running desktop host. They are copied
 * into an anonymous in-memory file, loaded from there with dlopen, and the entry point looked up
 * in it is called with the caller's assets, dispatcher and options. A failure at any step before
 * that call comes back as a string.
 */
#include "kestrival/shell/desktop_module.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// The module's bytes, packed into the program (app/desktop_module.S).
extern "C" const unsigned char kestrival_desktop_module_start[];
extern "C" const unsigned char kestrival_desktop_module_end[];

namespace kestrival::shell {

namespace {

// Opened once and kept: GTK cannot be unloaded.
Result<DesktopHostStart*, std::string> open_module() {
  const int fd = ::memfd_create("kestrival-desktop", MFD_CLOEXEC);
  if (fd < 0) return fail(fmt::format("memfd_create: {}", std::strerror(errno)));
  const unsigned char* at = kestrival_desktop_module_start;
  while (at < kestrival_desktop_module_end) {
    const auto written =
        ::write(fd, at, static_cast<std::size_t>(kestrival_desktop_module_end - at));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // The message is built before close(), which may overwrite errno.
      const auto why = fmt::format("writing the desktop module: {}", std::strerror(errno));
      ::close(fd);
      return fail(why);
    }
    // A write may take only part of the bytes, so the next one goes on from here.
    at += written;
  }
  // RTLD_NOW resolves the module's functions here, so a missing one is an error to return, not a
  // crash at its first call.
  void* module = ::dlopen(fmt::format("/proc/self/fd/{}", fd).c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);  // the module's mappings keep its bytes
  if (!module) return fail(fmt::format("cannot open the desktop module: {}", ::dlerror()));
  void* entry = ::dlsym(module, desktop_host_entry);
  if (!entry) return fail(fmt::format("the desktop module has no {}", desktop_host_entry));
  return reinterpret_cast<DesktopHostStart*>(entry);
}

}  // namespace

Result<std::unique_ptr<DesktopHost>, std::string> start_desktop_host(const AssetSource& assets,
                                                                     CommandDispatcher& dispatcher,
                                                                     GtkHostOptions options) {
  auto start = open_module();
  if (!start) return fail(std::move(start.error()));
  return (*start)(assets, dispatcher, std::move(options));
}

}  // namespace kestrival::shell
