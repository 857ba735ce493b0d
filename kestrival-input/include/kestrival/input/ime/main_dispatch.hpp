// run_on_main: runs a piece of work on the main thread and returns its result.
//
//   auto id = ime::run_on_main(poster, ctx, [&port] { return port.current_keyboard_source(); });
//
// On the main thread itself the work runs at once. Elsewhere it is posted through the main
// thread's poster and the caller blocks until it has run; an exception the work throws is thrown
// again in the caller. When the main thread takes or keeps the work unrun (it quit or is gone), or
// ctx's deadline passes first, the call fails with std::logic_error("main queue work did not
// run"): the caller's blocking job then counts as failed. Throws sync::Cancelled when ctx is
// stopped; the work may still run later, so it must own or outlive what it uses.
#pragma once

#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/main_thread.hpp"
#include "kestrival/base/sync/oneshot.hpp"

namespace kestrival::input::ime {

namespace detail {
[[noreturn]] void main_work_did_not_run();
}  // namespace detail

template <class F>
auto run_on_main(const sync::MainPoster& main, const sync::Context& ctx, F work)
    -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "the work returns its result");
  if (main.on_owner_thread()) return work();
  auto [tx, rx] = sync::oneshot::channel<Result<R, std::exception_ptr>>();
  const bool queued = main.post([work = std::move(work), tx = std::move(tx)]() mutable {
    Result<R, std::exception_ptr> outcome = [&]() -> Result<R, std::exception_ptr> {
      try {
        return work();
      } catch (...) {
        return fail(std::current_exception());
      }
    }();
    (void)std::move(tx).send(std::move(outcome));
  });
  if (!queued) detail::main_work_did_not_run();
  auto got = rx.recv(ctx);
  if (!got) detail::main_work_did_not_run();
  if (!*got) std::rethrow_exception(got->error());
  return std::move(**got);
}

}  // namespace kestrival::input::ime
