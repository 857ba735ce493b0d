// The desktop host's module: the GTK host and everything it links (GTK, WebKitGTK, the tray's
// indicator: some 150 libraries) built as a shared module that is packed into the program and
// opened only when the desktop mode makes its windows. The loopback host and the sim-control
// command start without the dynamic loader's work for them; the program stays one file, so an
// update that replaces it never meets a module of another build.
//
// The module's references to the shell, the engine and the base library resolve against the
// program, which exports them (app/exports.list): one copy of each, state included.
#pragma once

#include <memory>
#include <string>

#include "kestrival/base/result.hpp"
#include "kestrival/shell/gtk_host.hpp"

namespace kestrival::shell {

// The module's entry point, a C name so that the program finds it without C++ mangling.
inline constexpr const char* desktop_host_entry = "kestrival_start_desktop_host";
using DesktopHostStart = Result<std::unique_ptr<DesktopHost>, std::string>(
    const AssetSource& assets, CommandDispatcher& dispatcher, GtkHostOptions options);

// The desktop mode's web processes paint their pages' layers on the CPU; the layers are still
// composited, so the effects that need compositing (backdrop blur) stay. Painting through GL
// made the first frame wait for the GL rasteriser's start, and on a software renderer (no GPU,
// a virtual machine, a remote display) for shader compiles of a second whenever their cache was
// cold. WebKit reads this variable in each web process it launches. A value the user set is
// kept.
inline constexpr const char* cpu_painting_variable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Where GL itself runs on the CPU (Mesa's llvmpipe: no GPU, a virtual machine, a remote display),
// the composited layers are rasterised by one thread per core, and every frame waits for the
// last of them; on a busy machine that wait is most of a frame's time, and a start draws several
// frames before its content shows. With none, each process's compositor rasterises its frames
// itself. GPU drivers ignore the variable; a value the user set is kept.
inline constexpr const char* software_gl_threads_variable = "LP_NUM_THREADS";

// Sets the environment the module and its web processes inherit; the programs started for the
// user get the user's own (process::user_program). Call it before the program starts any thread:
// changing the environment is not thread-safe.
void prepare_desktop_environment();

// Opens the module packed into the program and starts its host (GtkHost::start). Fails with a
// text when the module cannot be opened or no display can be.
[[nodiscard]] Result<std::unique_ptr<DesktopHost>, std::string> start_desktop_host(
    const AssetSource& assets, CommandDispatcher& dispatcher, GtkHostOptions options);

}  // namespace kestrival::shell
