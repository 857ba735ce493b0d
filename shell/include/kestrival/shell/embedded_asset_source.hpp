// The front-end linked into the program, as the hosts serve it.
#pragma once

#include "kestrival/shell/asset_source.hpp"

namespace kestrival::shell {

class EmbeddedAssetSource final : public AssetSource {
 public:
  // The request path resolved by the embedded table's rules (fallback to "index.html").
  std::optional<ServedAsset> lookup(std::string_view request_path) const override;
};

}  // namespace kestrival::shell
