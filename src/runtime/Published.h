#pragma once
// Published<T>: a component's observable state value.
//
// Every assignment notifies the value's subscribers, also when the new value equals the old one
// (observers that care compare themselves). Assignments and notifications happen on the loop's
// thread, synchronously within the assignment. A Published built with its component's `changed`
// signal also fires that signal after its own subscribers, so one connection to `changed` sees
// every change of the component.
//
// An owner that shows other components re-emits their change:
//
//   class Popover {
//   public:
//     runtime::Signal<> changed;
//     explicit Popover(PuckCentral &puck)
//         : puckChanged_(puck.changed.connect([this] { changed.emit(); })) {}
//   private:
//     runtime::Subscription puckChanged_; // declared last: disconnects before the rest goes
//   };
//
// The capture of `this` is safe there because the Subscription is a member: it disconnects when
// the owner is destroyed.

#include "runtime/Signal.h"

#include <functional>
#include <utility>

namespace dialgrove::runtime {

template <class T>
class Published {
public:
  Published() : value_() {}
  explicit Published(T initial) : value_(std::move(initial)) {}
  // Also fires `owner` after each assignment; `owner` must outlive this value.
  explicit Published(Signal<> &owner, T initial = T())
      : value_(std::move(initial)), owner_(&owner) {}
  Published(const Published &) = delete;
  Published &operator=(const Published &) = delete;

  Published &operator=(T value) {
    set(std::move(value));
    return *this;
  }
  void set(T value) {
    value_ = std::move(value);
    notify();
  }
  // Changes the value in place (for containers), then notifies once.
  template <class F>
  void modify(F &&change) {
    std::forward<F>(change)(value_);
    notify();
  }

  const T &get() const noexcept { return value_; }
  const T &operator*() const noexcept { return value_; }
  const T *operator->() const noexcept { return &value_; }
  operator const T &() const noexcept { return value_; }

  // Calls fn(value) after every assignment, while the Subscription lives.
  Subscription subscribe(std::function<void(const T &)> fn) {
    return signal_.connect(std::move(fn));
  }

private:
  void notify() {
    signal_.emit(value_);
    if (owner_ != nullptr) {
      owner_->emit();
    }
  }

  T value_;
  Signal<const T &> signal_;
  Signal<> *owner_ = nullptr;
};

} // namespace dialgrove::runtime
