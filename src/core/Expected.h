/*
 * Provides one pair of names for results that hold either a value or an error. Where the library's
 * feature macro reports std::expected they are aliases for the standard types; otherwise the class
 * templates below take their place. The macro is tested as well as the header because the header
 * can exist while the feature is off, for example in an older language mode. In both branches a
 * failure is made by wrapping the error in Unexpected.
 */
#pragma once
// std::expected where the standard library has it (GCC 12), and a small stand-in with the same
// surface for toolchains without it (clang 14 with libstdc++ 12, used for the fuzz build).
// Code uses dialgrove::Expected / dialgrove::Unexpected only.

#if __has_include(<expected>)
#include <expected>
#endif

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L

namespace dialgrove {
template <class T, class E>
using Expected = std::expected<T, E>;
template <class E>
using Unexpected = std::unexpected<E>;
} // namespace dialgrove

#else

#include <type_traits>
#include <utility>
#include <variant>

namespace dialgrove {

// Marks a value as an error, which keeps failure distinct from success even when T and E are the
// same type.
template <class E>
class Unexpected {
public:
  constexpr explicit Unexpected(E e) : error_(std::move(e)) {}
  constexpr const E &error() const &noexcept { return error_; }
  constexpr E &error() &noexcept { return error_; }

private:
  E error_;
};
// The argument decides the type: a string literal gives Unexpected<const char *>, which
// Expected<T, std::string> then converts to its own error type.
template <class E>
Unexpected(E) -> Unexpected<E>;

// Index 0 of the variant is the value and index 1 the error. Access goes by index, not by type, so
// T and E may be the same.
template <class T, class E>
class Expected {
public:
  using value_type = T;
  using error_type = E;

  constexpr Expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  // Not explicit, so a function can simply return a T. Leaving out Expected itself keeps this
  // template from being chosen over the copy constructor for a non-const Expected.
  template <class U = T>
  requires std::is_constructible_v<T, U &&> &&
      (!std::is_same_v<std::remove_cvref_t<U>, Expected>)constexpr Expected(U &&v)
      : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  template <class G>
  constexpr Expected(const Unexpected<G> &u) : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
  constexpr Expected(Unexpected<G> &&u) : v_(std::in_place_index<1>, std::move(u.error())) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr T &value() & { return std::get<0>(v_); }
  constexpr const T &value() const & { return std::get<0>(v_); }
  constexpr T &&value() && { return std::get<0>(std::move(v_)); }
  // Test has_value before using this: on an error std::get throws here, while with std::expected
  // the behaviour is undefined.
  constexpr T &operator*() & { return std::get<0>(v_); }
  constexpr const T &operator*() const & { return std::get<0>(v_); }
  constexpr T &&operator*() && { return std::get<0>(std::move(v_)); }
  constexpr T *operator->() { return &std::get<0>(v_); }
  constexpr const T *operator->() const { return &std::get<0>(v_); }
  constexpr const E &error() const & { return std::get<1>(v_); }
  constexpr E &error() & { return std::get<1>(v_); }
  template <class U>
  constexpr T value_or(U &&other) const & {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(other));
  }

  friend constexpr bool operator==(const Expected &a, const Expected &b) { return a.v_ == b.v_; }

private:
  std::variant<T, E> v_;
};

// A variant cannot hold void, so success is a flag beside the error. E must be default
// constructible, and error() means something only when has_value() is false.
template <class E>
class Expected<void, E> {
public:
  using value_type = void;
  using error_type = E;

  constexpr Expected() noexcept = default;
  template <class G>
  constexpr Expected(const Unexpected<G> &u) : error_(u.error()), ok_(false) {}
  template <class G>
  constexpr Expected(Unexpected<G> &&u) : error_(std::move(u.error())), ok_(false) {}

  constexpr bool has_value() const noexcept { return ok_; }
  constexpr explicit operator bool() const noexcept { return ok_; }
  constexpr void value() const {}
  constexpr const E &error() const & { return error_; }

private:
  E error_{};
  bool ok_ = true;
};

} // namespace dialgrove

#endif
