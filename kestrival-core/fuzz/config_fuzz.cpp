// Arbitrary bytes as a configuration file and as a patch: no crash, and whatever reads as a
// record comes back equal from both writers.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrival/core/config.hpp"

namespace {

using namespace kestrival;
using core::config::AppConfig;

void check_round_trip(const AppConfig& config) {
  for (auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
    auto text = core::config::to_json_text(config, layout);
    if (!text) continue;  // a path that is not UTF-8
    auto back = json::read_text<AppConfig>(*text);
    if (!back || *back != config) std::abort();
  }
}

const AppConfig& base_record() {
  static const AppConfig base = [] {
    AppConfig config;
    config.recordings_dir = "/r";
    config.asr = asr::AsrConfig::default_with_dirs("/m", std::nullopt);
    return config;
  }();
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto config = json::read_text<AppConfig>(bytes)) check_round_trip(*config);
  if (auto patch = json::parse(bytes)) {
    if (auto patched = base_record().patched(*patch)) check_round_trip(*patched);
  }
  return 0;
}
