#pragma once
// Task<T>: a C++20 coroutine that runs on the loop's thread.
//
// A Task starts when it is awaited (`T v = co_await child();`) or spawned into a TaskScope
// (`scope.spawn(pair());`). It runs until it awaits something that is not ready, and is resumed
// later by the loop: a sleep's timer, a Waiter's completion, a background result. An exception
// leaving a Task reaches the Task awaiting it; leaving a spawned Task, it is rethrown from the
// loop (VirtualLoop hands it to the test; QtLoop logs it).
//
// Lifetime: a component owns a TaskScope. Destroying the scope destroys every task still
// suspended in it; their locals go, so their timers are cancelled and their waits forgotten, and
// nothing resumes them afterwards. Do not destroy the scope from inside one of its own tasks.

#include "runtime/Cancel.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"

#include <coroutine>
#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace dialgrove::runtime {

template <class T = void>
class Task;

namespace detail {

class TaskPromiseBase {
public:
  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> done) const noexcept {
      auto next = done.promise().continuation_;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };

  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { exception_ = std::current_exception(); }

  std::coroutine_handle<> continuation_;
  std::exception_ptr exception_;

protected:
  void rethrowIfFailed() const {
    if (exception_) {
      std::rethrow_exception(exception_);
    }
  }
};

template <class T>
class TaskPromise final : public TaskPromiseBase {
public:
  Task<T> get_return_object() noexcept;
  template <class U = T>
  void return_value(U &&value) {
    value_.emplace(std::forward<U>(value));
  }
  T take() {
    rethrowIfFailed();
    return std::move(*value_);
  }

private:
  std::optional<T> value_;
};

template <>
class TaskPromise<void> final : public TaskPromiseBase {
public:
  Task<void> get_return_object() noexcept;
  void return_void() const noexcept {}
  void take() const { rethrowIfFailed(); }
};

} // namespace detail

template <class T>
class [[nodiscard]] Task {
public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle handle) noexcept : handle_(handle) {}
  Task(const Task &) = delete;
  Task &operator=(const Task &) = delete;
  Task(Task &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Task &operator=(Task &&other) noexcept {
    if (this != &other) {
      if (handle_) {
        handle_.destroy();
      }
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Task() {
    if (handle_) {
      handle_.destroy();
    }
  }

  bool valid() const noexcept { return static_cast<bool>(handle_); }

  auto operator co_await() &&noexcept {
    struct Awaiter {
      Handle handle;
      bool await_ready() const noexcept { return !handle || handle.done(); }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle.promise().continuation_ = awaiting;
        return handle;
      }
      T await_resume() {
        if (!handle) {
          throw std::logic_error("awaited an empty Task");
        }
        return handle.promise().take();
      }
    };
    return Awaiter{handle_};
  }

private:
  Handle handle_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
} // namespace detail

class TaskScope;

namespace detail {
// The frame that runs one spawned Task and removes itself from its scope when it is done.
struct SpawnedTask {
  struct promise_type {
    TaskScope *scope = nullptr;

    SpawnedTask get_return_object() noexcept {
      return SpawnedTask{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    struct Final {
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<promise_type> done) const noexcept;
      void await_resume() const noexcept {}
    };
    Final final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    // The body catches everything; reaching here means posting the error failed.
    void unhandled_exception() const noexcept { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};
} // namespace detail

// Owns the tasks a component starts; see the lifetime note at the top of this file.
class TaskScope {
public:
  explicit TaskScope(Loop &loop) : loop_(loop) {}
  TaskScope(const TaskScope &) = delete;
  TaskScope &operator=(const TaskScope &) = delete;
  ~TaskScope() { destroyAll(); }

  Loop &loop() const noexcept { return loop_; }

  // Starts task now; it runs until its first suspension before spawn() returns.
  template <class T>
  void spawn(Task<T> task) {
    if (!task.valid()) {
      return;
    }
    auto frame = run(loop_, std::move(task)).handle;
    frame.promise().scope = this;
    running_.push_back(frame);
    frame.resume();
  }

  // Token that cancelAll() cancels; hand it to the sleeps and waiters of spawned tasks.
  CancelToken token() const { return cancel_.token(); }

  // Cancels the current token (its sleeps and waits end early, the tasks wind down by
  // themselves) and gives later tasks a fresh one.
  void cancelAll() { cancel_.reset(); }

  // Tasks started and not yet finished.
  std::size_t running() const noexcept { return running_.size(); }

private:
  friend struct detail::SpawnedTask::promise_type::Final;

  template <class T>
  static detail::SpawnedTask run(Loop &loop, Task<T> task) {
    try {
      co_await std::move(task);
    } catch (...) {
      loop.post([error = std::current_exception()] { std::rethrow_exception(error); });
    }
  }

  void forget(std::coroutine_handle<> frame) noexcept {
    for (auto it = running_.begin(); it != running_.end(); ++it) {
      if (*it == frame) {
        running_.erase(it);
        return;
      }
    }
  }

  void destroyAll() noexcept {
    auto frames = std::move(running_);
    running_.clear();
    for (auto frame : frames) {
      frame.destroy();
    }
  }

  Loop &loop_;
  CancelSource cancel_;
  std::vector<std::coroutine_handle<>> running_;
};

namespace detail {
inline void SpawnedTask::promise_type::Final::await_suspend(
    std::coroutine_handle<promise_type> done) const noexcept {
  done.promise().scope->forget(done);
  done.destroy();
}
} // namespace detail

// `bool slept = co_await sleep(loop, 0.8, token);` resumes after `seconds` with true, or soon
// after the token is cancelled with false. sleep(loop, 0) yields to the loop once.
class [[nodiscard]] SleepAwaiter {
public:
  SleepAwaiter(Loop &loop, double seconds, CancelToken token)
      : loop_(loop), seconds_(seconds), token_(std::move(token)) {}

  bool await_ready() noexcept {
    cancelled_ = token_.cancelled();
    return cancelled_;
  }
  void await_suspend(std::coroutine_handle<> awaiting) {
    timer_ = loop_.after(seconds_, [awaiting] { awaiting.resume(); });
    cancelWatch_ = token_.onCancel([this, awaiting] {
      cancelled_ = true;
      timer_.cancel();
      // Resumed from the loop, not from inside the caller of cancel().
      loop_.post(lifetime_.guard([awaiting] { awaiting.resume(); }));
    });
  }
  bool await_resume() noexcept {
    cancelWatch_.disconnect();
    timer_.cancel();
    return !cancelled_;
  }

private:
  Loop &loop_;
  double seconds_;
  CancelToken token_;
  bool cancelled_ = false;
  Timer timer_;
  Subscription cancelWatch_;
  LifetimeToken lifetime_;
};

inline SleepAwaiter sleep(Loop &loop, double seconds, CancelToken token = {}) {
  return SleepAwaiter(loop, seconds, std::move(token));
}

} // namespace dialgrove::runtime
