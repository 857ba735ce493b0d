#include <cstdint>

#include "kestrival/base/log.hpp"
#include "kestrival/shell/assets.hpp"

// Defined by the assembly that asset_pack writes for the build's front-end.
extern "C" const std::uint8_t kestrival_ui_assets_start[];
extern "C" const std::uint8_t kestrival_ui_assets_end[];

namespace kestrival::shell::assets {
namespace {

AssetTable open_embedded() {
  const std::span<const std::uint8_t> packed(kestrival_ui_assets_start, kestrival_ui_assets_end);
  auto table = AssetTable::open(packed);
  if (table) return std::move(*table);
  // Only a broken build gets here; every request then fails as not found.
  log::error("kestrival_client::assets", "embedded asset table unreadable: {}", table.error());
  static constexpr std::uint8_t kEmpty[32] = {'K', 'A', 'S', 'T', 1};
  return std::move(*AssetTable::open(kEmpty));
}

}  // namespace

const AssetTable& embedded() {
  static const AssetTable table = open_embedded();
  return table;
}

}  // namespace kestrival::shell::assets
