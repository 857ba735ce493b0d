// The launcher's failures, the same on every system (all KeySimulationFailed).
#pragma once

#include <string_view>

#include "kestrival/base/process.hpp"
#include "kestrival/input/input_error.hpp"

namespace kestrival::input::launch_failures {

// "启动应用失败: {the system's error}": the opener could not be run.
[[nodiscard]] InputError cannot_start(const process::ProcessError& error);
// "无法打开应用「{what}」": the opener ran and opened nothing.
[[nodiscard]] InputError cannot_open(std::string_view what);
// "无法打开应用「{name}」: {why}", with the opener's own text.
[[nodiscard]] InputError cannot_open(std::string_view name, std::string_view why);
// "未找到应用「{name}」".
[[nodiscard]] InputError not_found(std::string_view name);
// Failures of the name itself: "应用名称为空", and the unfilled template's text.
[[nodiscard]] InputError empty_name();
[[nodiscard]] InputError unfilled_template();

}  // namespace kestrival::input::launch_failures
