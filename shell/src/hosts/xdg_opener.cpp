/*
 * Opens a path or URL by running xdg-open and waiting for it under a deadline, and turns a refusal
 * or failure into a text that names the target.
 */
#include "kestrival/shell/xdg_opener.hpp"

#include <fmt/format.h>

#include "kestrival/base/process.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/user_environment.hpp"

namespace kestrival::shell {

HostResult<void> XdgOpener::open(std::string_view path_or_url) {
  if (path_or_url.starts_with("-"))
    return fail(fmt::format("cannot open {}: it would be read as an option", path_or_url));
  // xdg-open returns once the handler has the target; a minute covers a slow first start.
  sync::Context ctx = sync::Context(sync::system_clock()).child(std::chrono::minutes(1));
  auto output = process::user_program("xdg-open").arg(std::string(path_or_url)).output(ctx, 4096);
  if (!output)
    return fail(fmt::format("cannot open {}: {}", path_or_url, process::display(output.error())));
  // A finished run is not yet a success: xdg-open tells of a missing file or handler by its exit
  // status.
  if (!output->status.success())
    return fail(fmt::format("cannot open {}: {}", path_or_url, process::display(output->status)));
  return {};
}

}  // namespace kestrival::shell
