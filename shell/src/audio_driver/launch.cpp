/*
 * Runs outside programs for the audio-driver set-up and waits for each one to end: the macOS
 * installer on a package, or a page opener on a link. Both functions go through one helper that
 * keeps two kinds of failure apart. A program that cannot be started or waited for gives an error
 * text, while one that ran gives an exit status, which the caller checks and turns into its own
 * text.
 */
#include <utility>

#include "kestrival/base/process.hpp"
#include "kestrival/shell/audio_driver.hpp"
#include "texts.hpp"

namespace kestrival::shell::audio_driver {
namespace {

// Starts `command` with the standard streams inherited and waits for its exit.
Result<process::ExitStatus, std::string> run(const sync::Context& ctx,
                                             const process::Command& command) {
  auto child = command.spawn();
  if (!child) return fail(process::display(child.error()));
  auto status = child->wait(ctx);
  if (!status) return fail(process::display(status.error()));
  return *status;
}

}  // namespace

Result<void, std::string> run_installer(const sync::Context& ctx,
                                        const std::filesystem::path& program,
                                        const std::filesystem::path& package) {
  process::Command command(program);
  // These are the flags of macOS `open`: -W waits until the application quits and -n starts a new
  // instance. Success therefore means that the installer was closed, not that the package was
  // installed.
  command.args({"-W", "-n", "-b", "com.apple.installer", package.string()});
  auto status = run(ctx, command);
  if (!status) return fail(std::move(status.error()));
  if (!status->success()) return fail(texts::installer_failed());
  return {};
}

Result<void, std::string> open_wechat_driver_page(const sync::Context& ctx,
                                                  const DriverSettings& settings) {
  process::Command command(settings.page_opener);
  command.arg(settings.page_url);
  auto status = run(ctx, command);
  if (!status) return fail(std::move(status.error()));
  if (!status->success()) {
    return fail(texts::page_not_opened(settings.page_url, process::display(*status)));
  }
  return {};
}

}  // namespace kestrival::shell::audio_driver
