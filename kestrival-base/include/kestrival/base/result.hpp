// Result<T, E>: a value or the reason there is none. Callers must look at it.
#pragma once

#include <tl/expected.hpp>

namespace kestrival {

template <class T, class E>
using Result = tl::expected<T, E>;

template <class E>
using Unexpected = tl::unexpected<E>;

// Builds the error side: `return kestrival::fail(SmpError{...});`.
template <class E>
[[nodiscard]] constexpr Unexpected<std::decay_t<E>> fail(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace kestrival
