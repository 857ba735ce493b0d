// The clipboard of a Wayland session, and its primary selection, set through the `wl-copy` tool
// of wl-clipboard found on PATH.
//
// wl-copy reads the text on its standard input and then serves it from a background process of
// its own, which ends once another client takes the selection over (or the session ends); it
// keeps none of this process's descriptors but the standard streams it was given. The call
// returns once the text can be read back (`wl-paste`). The text is offered as UTF-8 plain text;
// nothing of it reaches wl-copy's command line.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "kestrival/base/process.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/platform/clipboard.hpp"

namespace kestrival::platform {

struct WaylandClipboardTimings {
  // How long wl-copy may take to read the text and take the selection.
  std::chrono::milliseconds finish{5000};
  // Between two read-backs while waiting for wl-copy to take the selection.
  std::chrono::milliseconds poll{5};
};

class WaylandClipboard final : public Clipboard {
 public:
  // `display` and `runtime_dir` empty: WAYLAND_DISPLAY and XDG_RUNTIME_DIR of this process.
  // `clock` must outlive the clipboard.
  WaylandClipboard(std::string display, std::string runtime_dir,
                   sync::Clock& clock = sync::system_clock(), WaylandClipboardTimings timings = {});

  // Errors: "cannot run wl-copy: {os error}", "wl-copy failed ({exit status}): {its error
  // output}" (without the colon part when it wrote none), "wl-copy did not finish: deadline has
  // elapsed", "wl-copy did not take the clipboard in time".
  Result<void, std::string> set_text(std::string_view text) override;
  // The same texts.
  Result<void, std::string> set_primary_selection(std::string_view text) override;
  // Read as UTF-8 plain text with `wl-paste --no-newline`; errors as selection_tool::read's.
  Result<std::string, std::string> text() override;
  Result<std::string, std::string> primary_selection_text() override;

 private:
  [[nodiscard]] Result<void, std::string> set(bool primary, std::string_view text) const;
  [[nodiscard]] Result<std::string, std::string> read(bool primary) const;
  [[nodiscard]] process::Command command(const char* tool, bool primary,
                                         std::vector<std::string> args) const;

  std::string display_;
  std::string runtime_dir_;
  sync::Clock& clock_;
  WaylandClipboardTimings timings_;
};

}  // namespace kestrival::platform
