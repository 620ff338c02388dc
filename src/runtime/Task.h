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
// nothing resumes them afterwards. Destroying the scope from inside one of its own tasks would
// destroy the running frame: debug builds abort with a message instead.
//
// Cancellation: every spawned task has its own token, `co_await currentToken()` inside it or any
// task it awaits. The TaskHandle that spawn() returns cancels that token alone; cancelAll()
// cancels the tokens of all tasks running at the time. Cancelling only fires the token: the
// sleeps and waits that watch it end early (from the loop, never inside cancel()) and the task
// winds down by itself, so its cleanup code runs.

#include "runtime/Cancel.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"

#include <coroutine>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace dialgrove::runtime {

template <class T = void>
class Task;

namespace detail {

// What a spawned task shares with the tasks it awaits: its own cancellation, and whether its
// code is running right now (between a resumption and the next suspension).
struct TaskState {
  CancelSource cancel;
  Subscription scopeCancel; // cancelAll() of the scope cancels this task too
  bool running = false;
};

struct CurrentTokenTag {};

// The awaiter a co_await expression uses: its operator co_await if it has one, else itself.
template <class A>
decltype(auto) awaiterOf(A &&awaitable) {
  if constexpr (requires { static_cast<A &&>(awaitable).operator co_await(); }) {
    return static_cast<A &&>(awaitable).operator co_await();
  } else if constexpr (requires { operator co_await(static_cast<A &&>(awaitable)); }) {
    return operator co_await(static_cast<A &&>(awaitable));
  } else {
    return static_cast<A &&>(awaitable);
  }
}

// Wraps every co_await of a task to keep TaskState::running true exactly while its code runs.
template <class Inner>
struct TrackedAwaiter {
  Inner inner;
  TaskState *task;

  bool await_ready() { return inner.await_ready(); }
  template <class P>
  decltype(auto) await_suspend(std::coroutine_handle<P> awaiting) {
    if (task != nullptr) {
      task->running = false;
    }
    return inner.await_suspend(awaiting);
  }
  decltype(auto) await_resume() {
    if (task != nullptr) {
      task->running = true;
    }
    return inner.await_resume();
  }
};

struct ReadyToken {
  CancelToken token;
  bool await_ready() const noexcept { return true; }
  void await_suspend(std::coroutine_handle<>) const noexcept {}
  CancelToken await_resume() const noexcept { return token; }
};

class TaskPromiseBase {
public:
  template <class A>
  auto await_transform(A &&awaitable) {
    return TrackedAwaiter<decltype(awaiterOf(static_cast<A &&>(awaitable)))>{
        awaiterOf(static_cast<A &&>(awaitable)), task_};
  }
  ReadyToken await_transform(CurrentTokenTag) {
    return ReadyToken{task_ != nullptr ? task_->cancel.token() : CancelToken()};
  }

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
  // The spawned task this one runs in; null when awaited by a coroutine of another kind.
  TaskState *task_ = nullptr;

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

  struct Awaiter {
    Handle handle;
    bool await_ready() const noexcept { return !handle || handle.done(); }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiting) noexcept {
      handle.promise().continuation_ = awaiting;
      if constexpr (requires { awaiting.promise().task_; }) {
        // The child runs at once, as part of the same spawned task.
        detail::TaskState *task = awaiting.promise().task_;
        handle.promise().task_ = task;
        if (task != nullptr) {
          task->running = true;
        }
      }
      return handle;
    }
    T await_resume() {
      if (!handle) {
        throw std::logic_error("awaited an empty Task");
      }
      return handle.promise().take();
    }
  };

  Awaiter operator co_await() &&noexcept { return Awaiter{handle_}; }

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

// `CancelToken token = co_await currentToken();` inside a task: the token of the spawned task it
// runs in, cancelled by its TaskHandle or by the scope's cancelAll(). Empty (never cancelled) in
// a task that no TaskScope runs.
inline detail::CurrentTokenTag currentToken() noexcept {
  return {};
}

class TaskScope;

// Handle of one spawned task. cancel() cancels that task's own token (see the note at the top of
// this file); done() tells that the task finished or was destroyed with its scope. Destroying the
// handle does not cancel: the task goes on, detached. A handle may outlive its task and its scope;
// an empty handle is done and cancelling it does nothing. Loop thread only.
class TaskHandle {
public:
  TaskHandle() = default;
  explicit TaskHandle(std::weak_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  void cancel() const {
    if (auto state = state_.lock()) {
      state->cancel.cancel();
    }
  }
  bool done() const noexcept { return state_.expired(); }
  // The task's token, or an empty one once it is done.
  CancelToken token() const {
    auto state = state_.lock();
    return state ? state->cancel.token() : CancelToken();
  }

private:
  std::weak_ptr<detail::TaskState> state_;
};

namespace detail {
// The frame that runs one spawned Task and removes itself from its scope when it is done.
struct SpawnedTask {
  struct promise_type {
    TaskScope *scope = nullptr;
    std::shared_ptr<TaskState> state = std::make_shared<TaskState>();
    TaskState *task_ = state.get();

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
  ~TaskScope() {
#ifndef NDEBUG
    for (auto frame : running_) {
      if (frame.promise().state->running) {
        std::fputs("TaskScope destroyed from inside one of its own tasks\n", stderr);
        std::abort();
      }
    }
#endif
    destroyAll();
  }

  Loop &loop() const noexcept {
    return loop_;
  }

  // Starts task now; it runs until its first suspension before spawn() returns. The handle may
  // be dropped: the task runs on until it ends or the scope goes.
  template <class T>
  TaskHandle spawn(Task<T> task) {
    if (!task.valid()) {
      return {};
    }
    auto frame = run(loop_, std::move(task)).handle;
    auto &promise = frame.promise();
    promise.scope = this;
    detail::TaskState *state = promise.state.get();
    state->scopeCancel = cancel_.token().onCancel([state] { state->cancel.cancel(); });
    TaskHandle handle(promise.state);
    running_.push_back(frame);
    state->running = true;
    frame.resume();
    return handle;
  }

  // Token that cancelAll() cancels; the same as the spawned tasks' own tokens, less precise.
  CancelToken token() const {
    return cancel_.token();
  }

  // Cancels the tokens of every task running now (their sleeps and waits end early, the tasks
  // wind down by themselves) and of token(); later tasks and token() start afresh.
  void cancelAll() {
    cancel_.reset();
  }

  // Tasks started and not yet finished.
  std::size_t running() const noexcept {
    return running_.size();
  }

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

  using Frame = std::coroutine_handle<detail::SpawnedTask::promise_type>;

  void forget(Frame frame) noexcept {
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
  std::vector<Frame> running_;
};

namespace detail {
inline void SpawnedTask::promise_type::Final::await_suspend(
    std::coroutine_handle<promise_type> done) const noexcept {
  done.promise().state->running = false;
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
