// The CLIPBOARD selection of an X11 display, and its PRIMARY selection, set through the `xclip`
// tool found on PATH.
//
// xclip reads the text on its standard input and then serves the selection from a background
// process of its own until another client takes the selection over; the call returns once the
// text can be read back from the clipboard (`xclip -o`). Nothing of the text reaches xclip's
// command line.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "kestrival/base/process.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/platform/clipboard.hpp"

namespace kestrival::platform {

struct XclipTimings {
  // How long xclip may take to read the text and take the selection.
  std::chrono::milliseconds finish{5000};
  // Between two read-backs while waiting for xclip to take the selection.
  std::chrono::milliseconds poll{5};
};

class XclipClipboard final : public Clipboard {
 public:
  // `display_name` empty: the one named by DISPLAY. `clock` must outlive the clipboard.
  explicit XclipClipboard(std::string display_name, sync::Clock& clock = sync::system_clock(),
                          XclipTimings timings = {});

  // Errors: "cannot run xclip: {os error}", "xclip failed ({exit status}): {its error output}"
  // (without the colon part when it wrote none), "xclip did not finish: deadline has elapsed",
  // "xclip did not take the clipboard in time".
  Result<void, std::string> set_text(std::string_view text) override;
  // The same texts.
  Result<void, std::string> set_primary_selection(std::string_view text) override;
  // Read with `xclip -o`; errors as selection_tool::read's ("xclip failed (…): Error: target
  // STRING not available" when nothing is selected).
  Result<std::string, std::string> text() override;
  Result<std::string, std::string> primary_selection_text() override;

 private:
  [[nodiscard]] Result<void, std::string> set_selection(std::string_view selection,
                                                        std::string_view text) const;
  [[nodiscard]] Result<std::string, std::string> read_selection(std::string_view selection) const;
  [[nodiscard]] process::Command command(std::string_view selection,
                                         std::vector<std::string> args) const;

  std::string display_name_;
  sync::Clock& clock_;
  XclipTimings timings_;
};

}  // namespace kestrival::platform
