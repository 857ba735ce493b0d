// What the clipboard backends that run a tool (xclip, wl-copy) share: the text handed to the tool
// on its standard input, and the wait until another client reads it back.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "kestrival/base/process.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"

namespace kestrival::platform::selection_tool {

// Runs `command` (named `tool` in the errors) with `text` on its standard input and waits until
// its first process ends; a background process it leaves serving the selection is not waited
// for, and its error output is read only after a failed exit, when no such process holds it.
// Errors: "cannot run {tool}: {os error}", "{tool} did not finish: {why}", "{tool} failed ({exit
// status}): {its error output}" (without the colon part when it wrote none), "cannot write to
// {tool}: {os error}".
[[nodiscard]] Result<void, std::string> feed(process::Command command, std::string_view tool,
                                             std::string_view text, const sync::Context& ctx);

// Runs `read` every `poll` until it prints exactly `text`; "{tool} did not take the clipboard in
// time" when ctx expires first.
[[nodiscard]] Result<void, std::string> wait_until_served(const process::Command& read,
                                                          std::string_view tool,
                                                          std::string_view text,
                                                          const sync::Context& ctx,
                                                          std::chrono::milliseconds poll);

// Runs `read` and gives what it printed. Errors: "cannot run {tool}: {os error}", "{tool}
// failed ({exit status}): {its error output}" (without the colon part when it wrote none),
// "{tool} gave more than {n} bytes".
[[nodiscard]] Result<std::string, std::string> read(const process::Command& read,
                                                    std::string_view tool,
                                                    const sync::Context& ctx);

}  // namespace kestrival::platform::selection_tool
