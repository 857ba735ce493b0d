// The firmware flows hand the versions they hold to the update client, which reads them without
// taking a copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrival::core::engine {

// The text as a view, none when there is none; the view lives as long as `text`.
inline std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace kestrival::core::engine
