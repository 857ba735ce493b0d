// start_thread: every thread of the program starts here. A thread that cannot start (the process
// or its user is out of threads or of memory for a stack) is the system's error in the result,
// never an exception, so that each caller decides what going without it means: a part the
// program needs ends its start with a message, an optional one (a connection's thread) refuses
// that one piece of work.
//
//   auto thread = sync::start_thread("sim-control", [this] { run(); });
//   if (!thread) return fail(fmt::format("no thread: {}", thread.error().message()));
//
// The thread carries `name` as cut by thread_name. When the start fails, `body` is destroyed on
// the calling thread before start_thread returns.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "kestrival/base/result.hpp"

namespace kestrival::sync {

// `name` cut to at most 15 bytes (Linux's limit) without splitting a UTF-8 character.
std::string thread_name(std::string_view name);

namespace detail {
void name_this_thread(const std::string& name);
}

template <class F>
[[nodiscard]] Result<std::thread, std::error_code> start_thread(std::string_view name, F body) {
  try {
    return std::thread([name = thread_name(name), body = std::move(body)]() mutable {
      detail::name_this_thread(name);
      body();
    });
  } catch (const std::system_error& e) {
    return fail(e.code());
  }
}

}  // namespace kestrival::sync
