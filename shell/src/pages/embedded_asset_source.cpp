/*
 * Looks request paths up in the embedded asset table; a miss gives nullopt, a hit its bytes and
 * MIME text.
 */
#include "kestrival/shell/embedded_asset_source.hpp"

#include "kestrival/shell/assets.hpp"

namespace kestrival::shell {

std::optional<ServedAsset> EmbeddedAssetSource::lookup(std::string_view request_path) const {
  auto asset = assets::embedded().lookup(request_path);
  if (!asset) return std::nullopt;
  return ServedAsset{std::move(asset->bytes), std::string(asset->mime)};
}

}  // namespace kestrival::shell
