// Chaining of std::expected results: and_then, transform and transform_error as free
// functions, because GCC 12's library has std::expected without its member forms. Each passes
// an error on unchanged (or mapped, for transform_error) and calls `f` only on a value, so a
// chain reads in the order it runs and every exit stays visible at the call.
#pragma once

#include <expected>
#include <functional>
#include <type_traits>
#include <utility>

namespace zelvo::base {

// `f(value)` (or `f()` for expected<void>), which itself returns an expected with the same
// error type; the error of `r` when there is no value.
template <class R, class F>
auto and_then(R&& r, F&& f) {
  using Value = typename std::remove_cvref_t<R>::value_type;
  if constexpr (std::is_void_v<Value>) {
    using Out = std::remove_cvref_t<std::invoke_result_t<F>>;
    if (!r) return Out(std::unexpect, std::forward<R>(r).error());
    return std::invoke(std::forward<F>(f));
  } else {
    using Out = std::remove_cvref_t<std::invoke_result_t<F, decltype(*std::forward<R>(r))>>;
    if (!r) return Out(std::unexpect, std::forward<R>(r).error());
    return std::invoke(std::forward<F>(f), *std::forward<R>(r));
  }
}

// The value mapped by `f` (which may return void); the error of `r` when there is no value.
template <class R, class F>
auto transform(R&& r, F&& f) {
  using Value = typename std::remove_cvref_t<R>::value_type;
  using Error = typename std::remove_cvref_t<R>::error_type;
  if constexpr (std::is_void_v<Value>) {
    using U = std::remove_cv_t<std::invoke_result_t<F>>;
    using Out = std::expected<U, Error>;
    if (!r) return Out(std::unexpect, std::forward<R>(r).error());
    if constexpr (std::is_void_v<U>) {
      std::invoke(std::forward<F>(f));
      return Out();
    } else {
      return Out(std::invoke(std::forward<F>(f)));
    }
  } else {
    using U = std::remove_cv_t<std::invoke_result_t<F, decltype(*std::forward<R>(r))>>;
    using Out = std::expected<U, Error>;
    if (!r) return Out(std::unexpect, std::forward<R>(r).error());
    if constexpr (std::is_void_v<U>) {
      std::invoke(std::forward<F>(f), *std::forward<R>(r));
      return Out();
    } else {
      return Out(std::invoke(std::forward<F>(f), *std::forward<R>(r)));
    }
  }
}

// The value of `r` unchanged, or its error mapped by `f`.
template <class R, class F>
auto transform_error(R&& r, F&& f) {
  using Value = typename std::remove_cvref_t<R>::value_type;
  using G = std::remove_cv_t<std::invoke_result_t<F, decltype(std::forward<R>(r).error())>>;
  using Out = std::expected<Value, G>;
  if (!r) return Out(std::unexpect, std::invoke(std::forward<F>(f), std::forward<R>(r).error()));
  if constexpr (std::is_void_v<Value>) {
    return Out();
  } else {
    return Out(std::in_place, *std::forward<R>(r));
  }
}

}  // namespace zelvo::base
