/*
 * Turns the text of an environment variable into an optional factor. Unset or empty text gives an
 * empty optional, while text that is no usable factor gives an error, so a caller can tell the two
 * apart.
 */
#include "kestrival/shell/sim_time_scale.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "kestrival/base/text.hpp"

namespace kestrival::shell {

Result<std::optional<double>, std::string> parse_sim_time_scale(
    std::optional<std::string_view> value) {
  if (!value || value->empty()) return std::optional<double>{};
  double factor = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), factor);
  // from_chars stops at the first character it cannot use, so the end check refuses "0.5x". It
  // also reads "nan", which would pass both range comparisons.
  if (error != std::errc{} || end != value->data() + value->size() || !std::isfinite(factor) ||
      factor < kSimTimeScaleFloor || factor > 1) {
    return fail(
        fmt::format("{}={} is not a factor in [{}, 1]; the simulated link keeps its "
                    "real timings",
                    kSimTimeScaleVariable, text::debug_quote(*value), kSimTimeScaleFloor));
  }
  return std::optional<double>(factor);
}

Result<std::optional<double>, std::string> sim_time_scale_from_environment() {
  const char* value = std::getenv(std::string(kSimTimeScaleVariable).c_str());
  if (value == nullptr) return std::optional<double>{};
  return parse_sim_time_scale(std::string_view(value));
}

}  // namespace kestrival::shell
