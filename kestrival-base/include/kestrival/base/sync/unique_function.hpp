// UniqueFunction: a move-only callable wrapper, for jobs that own their inputs (g++ 12's C++20
// library has no std::move_only_function).
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace kestrival::sync {

template <class Signature>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
 public:
  UniqueFunction() = default;

  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueFunction> &&
                                              std::is_invocable_r_v<R, F&, Args...>>>
  UniqueFunction(F&& f)  // NOLINT(google-explicit-constructor): converts like std::function
      : callable_(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(f))) {}

  UniqueFunction(UniqueFunction&&) noexcept = default;
  UniqueFunction& operator=(UniqueFunction&&) noexcept = default;

  explicit operator bool() const noexcept { return callable_ != nullptr; }

  // Calling an empty UniqueFunction is a programming error (null dereference).
  R operator()(Args... args) { return callable_->call(std::forward<Args>(args)...); }

 private:
  struct Callable {
    virtual ~Callable() = default;
    virtual R call(Args... args) = 0;
  };

  template <class F>
  struct Holder final : Callable {
    explicit Holder(F&& f) : f_(std::move(f)) {}
    explicit Holder(const F& f) : f_(f) {}
    R call(Args... args) override {
      if constexpr (std::is_void_v<R>) {
        f_(std::forward<Args>(args)...);
      } else {
        return f_(std::forward<Args>(args)...);
      }
    }
    F f_;
  };

  std::unique_ptr<Callable> callable_;
};

}  // namespace kestrival::sync
