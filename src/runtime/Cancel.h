#pragma once
// Cooperative cancellation: a CancelSource ends the work that was given its CancelToken.
//
// cancel() runs the token's callbacks synchronously, once; sleeps and waiters that watch the
// token end early (see Task.h and Waiter.h). An empty CancelToken is never cancelled. Loop thread
// only.

#include "runtime/Signal.h"

#include <functional>
#include <memory>
#include <utility>

namespace dialgrove::runtime {

namespace detail {
struct CancelState {
  bool cancelled = false;
  Signal<> signal;
};
} // namespace detail

class CancelToken {
public:
  CancelToken() = default;

  bool cancelled() const noexcept { return state_ && state_->cancelled; }
  // False for the empty token, which can never be cancelled.
  bool cancellable() const noexcept { return state_ != nullptr; }

  // Calls fn when the source cancels, unless the Subscription went first. Not called for a
  // token that is already cancelled: check cancelled() first.
  Subscription onCancel(std::function<void()> fn) const {
    if (!state_ || state_->cancelled) {
      return {};
    }
    return state_->signal.connect(std::move(fn));
  }

private:
  friend class CancelSource;
  explicit CancelToken(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::CancelState> state_;
};

class CancelSource {
public:
  CancelSource() : state_(std::make_shared<detail::CancelState>()) {}

  CancelToken token() const { return CancelToken(state_); }
  bool cancelled() const noexcept { return state_->cancelled; }

  // Cancels every token handed out so far; a second call does nothing.
  void cancel() {
    if (state_->cancelled) {
      return;
    }
    state_->cancelled = true;
    auto state = state_; // a callback may reset this source
    state->signal.emit();
  }

  // Cancels the tokens handed out so far and starts afresh for new work.
  void reset() {
    cancel();
    state_ = std::make_shared<detail::CancelState>();
  }

private:
  std::shared_ptr<detail::CancelState> state_;
};

} // namespace dialgrove::runtime
