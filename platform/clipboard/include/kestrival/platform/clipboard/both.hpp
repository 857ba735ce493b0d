// The two clipboards of a Wayland session with Xwayland: X11 programs paste the X one, Wayland
// programs the Wayland one, and the compositor does not always carry one over to the other. Each
// text is set on both, the X one first.
#pragma once

#include <memory>
#include <string>

#include "kestrival/platform/clipboard.hpp"

namespace kestrival::platform {

class BothClipboards final : public Clipboard {
 public:
  BothClipboards(std::unique_ptr<Clipboard> x11, std::unique_ptr<Clipboard> wayland);

  // Both are set whatever the first answers; the error is the failing one's, or both joined by
  // "; " (the X one first).
  Result<void, std::string> set_text(std::string_view text) override;
  Result<void, std::string> set_primary_selection(std::string_view text) override;
  // The X one's: what both were set to last is the same, and the programs that own a selection
  // of their own and are told apart as terminals are X ones.
  Result<std::string, std::string> text() override;
  Result<std::string, std::string> primary_selection_text() override;

 private:
  std::unique_ptr<Clipboard> x11_;
  std::unique_ptr<Clipboard> wayland_;
};

}  // namespace kestrival::platform
