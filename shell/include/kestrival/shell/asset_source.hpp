// Where the hosts get the application's own pages and files from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrival::shell {

struct ServedAsset {
  std::vector<std::uint8_t> bytes;
  std::string mime;
};

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The file for a request's path ("/index.html", "/assets/app.js?v=1"), with its media type;
  // none when there is nothing to serve. Any thread, at once.
  [[nodiscard]] virtual std::optional<ServedAsset> lookup(std::string_view request_path) const = 0;
};

// The content security policy of every page: no inline script, images also from data: and
// blob: URLs, styles only from the application's own files.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self'";

}  // namespace kestrival::shell
