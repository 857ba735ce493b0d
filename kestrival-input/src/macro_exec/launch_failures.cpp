/*
 * Wraps each launcher text in the same key_simulation_failed error, so callers can tell the cases
 * apart only by the text.
 */
#include "launch_failures.hpp"

#include <fmt/format.h>

namespace kestrival::input::launch_failures {

// With no opener to run, for example, the text ends in "No such file or directory (os error 2)".
InputError cannot_start(const process::ProcessError& error) {
  return InputError::key_simulation_failed("启动应用失败: " + process::display(error));
}

InputError cannot_open(std::string_view what) {
  return InputError::key_simulation_failed(fmt::format("无法打开应用「{}」", what));
}

InputError cannot_open(std::string_view name, std::string_view why) {
  return InputError::key_simulation_failed(fmt::format("无法打开应用「{}」: {}", name, why));
}

InputError not_found(std::string_view name) {
  return InputError::key_simulation_failed(fmt::format("未找到应用「{}」", name));
}

InputError empty_name() {
  return InputError::key_simulation_failed("应用名称为空");
}

// Meant for a name such as "打开{app}", whose placeholder was never filled.
InputError unfilled_template() {
  return InputError::key_simulation_failed(
      "该指令为通配模板，请通过语音说出具体应用名称（例如「打开微信」）");
}

}  // namespace kestrival::input::launch_failures
