#pragma once
// Waiter<T, E>: a one-shot result that a coroutine awaits and some other code completes.
//
//   Waiter<Response, FC2Error> reply(loop);
//   reply.failAfter(5.0, FC2Error::timedOut);
//   pending_[handle] = reply;                       // the socket completes it later
//   Expected<Response, FC2Error> r = co_await reply;
//
// The first of complete(), fail(), the time-out or the cancellation decides the result; every
// later completion is ignored and reports false. Awaiting coroutines resume from the loop (a
// posted step), never from inside the call that completed the waiter, and exactly once; a
// coroutine destroyed while it waits is simply not resumed. Copies of a Waiter share one result.
// Awaiting a finished waiter returns its result at once; every awaiter gets a copy, so T and E
// are copyable. Loop thread only.

#include "core/Expected.h"
#include "runtime/Cancel.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"

#include <algorithm>
#include <coroutine>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace dialgrove::runtime {

// Errors of the runtime's own waits, for waiters that need no richer error type.
enum class WaitError { cancelled, timedOut };

constexpr std::string_view describe(WaitError error) noexcept {
  switch (error) {
  case WaitError::cancelled:
    return "cancelled";
  case WaitError::timedOut:
    return "timed out";
  }
  return "unknown wait error";
}

template <class T, class E = WaitError>
class Waiter {
public:
  using Result = Expected<T, E>;

private:
  struct State;

public:
  explicit Waiter(Loop &loop) : state_(std::make_shared<State>(loop)) {}

  // Completes with a value; false if the waiter was already finished.
  template <class U = T>
  requires(!std::is_void_v<T>) bool complete(U &&value) {
    return finish(Result(std::forward<U>(value)));
  }
  bool complete() requires std::is_void_v<T> { return finish(Result()); }
  bool fail(E error) { return finish(Result(Unexpected<E>(std::move(error)))); }
  bool finish(Result result) { return State::finish(state_, std::move(result)); }

  bool done() const noexcept { return state_->result.has_value(); }
  // The result once finished.
  const std::optional<Result> &result() const noexcept { return state_->result; }

  // Fails with `error` after `seconds` unless finished first. A later call replaces the time-out.
  void failAfter(double seconds, E error) {
    if (done()) {
      return;
    }
    std::weak_ptr<State> weak = state_;
    state_->timeout = state_->loop.after(seconds, [weak, error = std::move(error)]() mutable {
      if (auto state = weak.lock()) {
        State::finish(state, Result(Unexpected<E>(std::move(error))));
      }
    });
  }

  // Fails with `error` when `token` is cancelled, unless finished first. Each call adds a watch,
  // so one waiter can end on any of several tokens (the task's own, a disconnect, ...).
  void failOn(const CancelToken &token, E error) {
    if (done()) {
      return;
    }
    if (token.cancelled()) {
      fail(std::move(error));
      return;
    }
    std::weak_ptr<State> weak = state_;
    state_->cancelWatches.push_back(token.onCancel([weak, error = std::move(error)]() mutable {
      if (auto state = weak.lock()) {
        State::finish(state, Result(Unexpected<E>(std::move(error))));
      }
    }));
  }

  class [[nodiscard]] Awaiter {
  public:
    explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Awaiter(const Awaiter &) = delete;
    Awaiter &operator=(const Awaiter &) = delete;
    ~Awaiter() {
      auto &waiting = state_->waiting;
      waiting.erase(std::remove(waiting.begin(), waiting.end(), this), waiting.end());
    }

    bool await_ready() const noexcept { return state_->result.has_value(); }
    void await_suspend(std::coroutine_handle<> awaiting) {
      awaiting_ = awaiting;
      state_->waiting.push_back(this);
    }
    Result await_resume() const { return *state_->result; }

  private:
    friend class Waiter;
    std::shared_ptr<State> state_;
    std::coroutine_handle<> awaiting_;
    LifetimeToken lifetime_;
  };

  Awaiter operator co_await() const { return Awaiter(state_); }

private:
  struct State {
    explicit State(Loop &l) : loop(l) {}
    Loop &loop;
    std::optional<Result> result;
    std::vector<Awaiter *> waiting;
    Timer timeout;
    std::vector<Subscription> cancelWatches;

    static bool finish(const std::shared_ptr<State> &state, Result value) {
      if (state->result) {
        return false;
      }
      state->result.emplace(std::move(value));
      state->timeout.cancel();
      // Moved out first: disconnecting may run inside one of these tokens' own cancel().
      auto watches = std::move(state->cancelWatches);
      state->cancelWatches.clear();
      watches.clear();
      auto waiting = std::move(state->waiting);
      state->waiting.clear();
      for (Awaiter *awaiter : waiting) {
        state->loop.post(
            awaiter->lifetime_.guard([awaiting = awaiter->awaiting_] { awaiting.resume(); }));
      }
      return true;
    }
  };

  std::shared_ptr<State> state_;
};

} // namespace dialgrove::runtime
