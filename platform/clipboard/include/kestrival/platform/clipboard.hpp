// Clipboard: the system clipboard that text is copied to for pasting.
//
// Threads: every member may be called from any thread; calls do not overlap.
#pragma once

#include <string>
#include <string_view>

#include "kestrival/base/result.hpp"

namespace kestrival::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Replaces the clipboard's content with `text` (UTF-8) as plain text. The error is the
  // clipboard facility's own description of why it could not be opened or set.
  [[nodiscard]] virtual Result<void, std::string> set_text(std::string_view text) = 0;
  // The same for the primary selection, which some applications paste instead (X11 terminals
  // such as xterm, on Shift+Insert; keyboard.hpp's PasteSource).
  [[nodiscard]] virtual Result<void, std::string> set_primary_selection(std::string_view text) = 0;

  // The clipboard's text (UTF-8), and the primary selection's (the text selected last, which
  // X11 terminals hold their selection in). The error says why it could not be read: nothing
  // holds it, it offers no text, the facility failed.
  [[nodiscard]] virtual Result<std::string, std::string> text() = 0;
  [[nodiscard]] virtual Result<std::string, std::string> primary_selection_text() = 0;
};

}  // namespace kestrival::platform
