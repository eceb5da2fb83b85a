#pragma once
// Result<T, E>: a value or an error, the way every fallible operation reports.
// Errors never travel as exceptions; a caller checks, adds context and passes on.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace vrel_core {

// Wraps an error so it converts into any Result<T, E> (also when T and E coincide).
template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(E error) requires(!std::is_same_v<T, E>)                    // NOLINT
      : v_(std::in_place_index<1>, std::move(error)) {}
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

 private:
  std::variant<T, E> v_;
};

// Result<void, E>: success carries nothing.
struct Unit {};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(Unit) {}                                                          // NOLINT
  Result(E error) : err_(std::move(error)), failed_(true) {}               // NOLINT
  template <class F>
  Result(Err<F> e) : err_(E(std::move(e.error))), failed_(true) {}         // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }

  E& error() & { assert(!ok()); return *err_ptr(); }
  const E& error() const& { assert(!ok()); return *err_ptr(); }
  E&& error() && { assert(!ok()); return std::move(*err_ptr()); }

 private:
  E* err_ptr() { return &std::get<1>(err_); }
  const E* err_ptr() const { return &std::get<1>(err_); }
  std::variant<std::monostate, E> err_;
  bool failed_ = false;
};

}  // namespace vrel_core

// TRY(expr): evaluates a Result; on error returns the error from the enclosing
// function, else yields the value. (A GNU statement expression: g++ and clang.)
#define VREL_TRY_CAT2(a, b) a##b
#define VREL_TRY_CAT(a, b) VREL_TRY_CAT2(a, b)
#define TRY(...)                                                              \
  ({                                                                          \
    auto&& VREL_TRY_CAT(try_r_, __LINE__) = (__VA_ARGS__);                    \
    if (!VREL_TRY_CAT(try_r_, __LINE__).ok())                                 \
      return ::vrel_core::Err{std::move(VREL_TRY_CAT(try_r_, __LINE__)).error()}; \
    std::move(VREL_TRY_CAT(try_r_, __LINE__)).value();                        \
  })
