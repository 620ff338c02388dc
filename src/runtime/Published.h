#pragma once
// Published<T>: a component's observable state value.
//
// Every assignment notifies the value's subscribers, also when the new value equals the old one
// (observers that care compare themselves). Assignments and notifications happen on the loop's
// thread, synchronously within the assignment. A Published built with its component's `changed`
// signal also fires that signal after its own subscribers, so one connection to `changed` sees
// every change of the component. A subscriber may destroy the component: the subscribers after it
// still get the assigned value, and the gone component's `changed` does not fire.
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
#include <memory>
#include <utility>

namespace dialgrove::runtime {

template <class T>
class Published {
public:
  Published() : state_(std::make_shared<State>()) {}
  explicit Published(T initial) : state_(std::make_shared<State>(std::move(initial))) {}
  // Also fires `owner` after each assignment; `owner` must outlive this value (declare the
  // component's `changed` before its Published members).
  explicit Published(Signal<> &owner, T initial = T())
      : state_(std::make_shared<State>(std::move(initial), &owner)) {}
  Published(const Published &) = delete;
  Published &operator=(const Published &) = delete;
  ~Published() { state_->owner = nullptr; }

  Published &operator=(T value) {
    set(std::move(value));
    return *this;
  }
  void set(T value) {
    state_->value = std::move(value);
    notify();
  }
  // Changes the value in place (for containers), then notifies once.
  template <class F>
  void modify(F &&change) {
    std::forward<F>(change)(state_->value);
    notify();
  }

  const T &get() const noexcept { return state_->value; }
  const T &operator*() const noexcept { return state_->value; }
  const T *operator->() const noexcept { return &state_->value; }
  operator const T &() const noexcept { return state_->value; }

  // Calls fn(value) after every assignment, while the Subscription lives.
  Subscription subscribe(std::function<void(const T &)> fn) {
    return state_->signal.connect(std::move(fn));
  }

private:
  // Shared so that a subscriber may destroy the component mid-notification: the value the
  // remaining subscribers are handed stays valid, and a cleared `owner` tells that the
  // component's `changed` went with it.
  struct State {
    State() : value() {}
    explicit State(T initial, Signal<> *ownerSignal = nullptr)
        : value(std::move(initial)), owner(ownerSignal) {}
    T value;
    Signal<const T &> signal;
    Signal<> *owner = nullptr;
  };

  void notify() {
    const std::shared_ptr<State> state = state_;
    state->signal.emit(state->value);
    if (state->owner != nullptr) {
      state->owner->emit();
    }
  }

  std::shared_ptr<State> state_;
};

} // namespace dialgrove::runtime
