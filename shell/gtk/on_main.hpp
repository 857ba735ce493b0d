// Carrying a call over to the GTK thread and waiting for its result.
#pragma once

#include <future>
#include <memory>

#include "kestrival/base/sync/main_thread.hpp"
#include "kestrival/shell/host.hpp"

namespace kestrival::shell::gtk {

// Runs `fn` on the main thread: at once when called there, otherwise posted and waited for.
// Posted urgently: a waiting caller (the forwarder showing the HUD, a second start bringing the
// window forward) does not wait behind the window's drawing, and having one call in flight at a
// time, it cannot flood the loop.
template <class T, class Fn>
HostResult<T> on_main(sync::MainThread& main, Fn fn) {
  if (main.on_owner_thread()) return fn();
  auto promise = std::make_shared<std::promise<HostResult<T>>>();
  auto result = promise->get_future();
  if (!main.post_urgent([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); }))
    return fail(std::string("the main loop has ended"));
  try {
    return result.get();
  } catch (const std::future_error&) {
    return fail(std::string("the main loop has ended"));  // dropped, unrun, with the loop
  }
}

}  // namespace kestrival::shell::gtk
