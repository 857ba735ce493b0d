// The log target of the input method's bridge, in the product's path form.
#pragma once

#include <string_view>

namespace kestrival::input::ime {

inline constexpr std::string_view kLogTarget = "kestrival_input::ime";

}  // namespace kestrival::input::ime
