// XdgOpener: hands a path or URL to the desktop's default handler through `xdg-open` (found on
// PATH, run by argv), and waits for it to take it.
#pragma once

#include "kestrival/shell/host.hpp"

namespace kestrival::shell {

class XdgOpener final : public Opener {
 public:
  // Fails with "cannot open {}: {}" when the tool cannot start or ends with an error; a target
  // that starts with "-" is refused, as the tool would read it as an option.
  HostResult<void> open(std::string_view path_or_url) override;
};

}  // namespace kestrival::shell
