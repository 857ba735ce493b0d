// Arbitrary utterances against the built-in macros: no crash, and every answer keeps its shape
// (a capture is a slice of the utterance, a chain joins two to four macros).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrival/core/macros.hpp"
#include "kestrival/core/macros/matching.hpp"

namespace macros = kestrival::core::macros;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto builtins = macros::default_voice_macros();
  const std::string_view utterance(reinterpret_cast<const char*>(data), size);
  const auto resolved = macros::match_voice_macro(builtins, utterance);
  if (!resolved) return 0;
  if (resolved->steps.empty()) std::abort();
  for (const auto& [name, value] : resolved->captures) {
    if (name.empty() || value.empty() || utterance.find(value) == std::string_view::npos) {
      std::abort();
    }
  }
  if (resolved->id == "chained") {
    std::size_t links = 1;
    for (std::size_t pos = 0;
         (pos = resolved->matched_trigger.find(" + ", pos)) != std::string_view::npos; pos += 3) {
      ++links;
    }
    if (links < 2 || links > 4) std::abort();
  }
  return 0;
}
