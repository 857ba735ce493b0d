// Browser tests run the client against the simulated mouse and would otherwise sit through the
// firmware's real delays (a flash alone waits 33 s after the reset). KESTRIVAL_SIM_TIME_SCALE,
// read once at start, shortens the waits of the simulated link: the simulated mouse's own
// delays and the transport's fixed pauses, by a factor in [0.01, 1]. Time limits are not scaled,
// and the setting concerns only the simulated radio; a real radio's timings never change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestrival/base/result.hpp"

namespace kestrival::shell {

inline constexpr std::string_view kSimTimeScaleVariable = "KESTRIVAL_SIM_TIME_SCALE";
// The smallest factor taken: below it the shortest scaled wait (the transport's 450 ms tick)
// would round to nothing, and a ticker of period 0 cannot run.
inline constexpr double kSimTimeScaleFloor = 0.01;

// The factor a value of the variable gives: none when unset or empty, an error text for a value
// that is not a number in [kSimTimeScaleFloor, 1].
[[nodiscard]] Result<std::optional<double>, std::string> parse_sim_time_scale(
    std::optional<std::string_view> value);

// The variable's value in this process's environment, parsed.
[[nodiscard]] Result<std::optional<double>, std::string> sim_time_scale_from_environment();

}  // namespace kestrival::shell
