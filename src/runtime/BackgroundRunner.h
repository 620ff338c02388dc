#pragma once
// Runs blocking work (tool runs, probes) off the loop's thread and hands the result back to it.
//
//   runner.run(loop, [] { return probeWifi(); }, lifetime_.guard([this](Probe p) { apply(p); }));
//   Probe p = co_await inBackground(runner, loop, [] { return probeWifi(); });
//
// The result always arrives through the loop's Mailbox, never inside run(). ThreadRunner runs
// jobs on its own worker threads; InlineRunner runs them at once on the calling thread, for tests.
// A result that arrives after its runner or its loop is gone is dropped, so the two may go in
// either order. Jobs and results may be move-only.

#include "runtime/Lifetime.h"
#include "runtime/Loop.h"

#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace dialgrove::runtime {

class BackgroundRunner {
public:
  virtual ~BackgroundRunner() = default;

  // Runs job off the loop's thread (or inline, for InlineRunner). Safe from any thread.
  virtual void submit(Work job) = 0;

  // Runs job(), then done(result) on the loop's thread. If job throws, the exception is
  // rethrown from the loop in place of done. If the loop is gone by then, the result and done
  // are dropped on the worker thread.
  template <class Job, class Done>
  void run(Loop &loop, Job job, Done done) {
    using R = std::invoke_result_t<Job &>;
    submit([mailbox = loop.mailbox(), alive = lifetime_.weak(), work = std::move(job),
            done = std::move(done)]() mutable {
      if constexpr (std::is_void_v<R>) {
        std::exception_ptr error;
        try {
          work();
        } catch (...) {
          error = std::current_exception();
        }
        mailbox.post([alive, error, done = std::move(done)]() mutable {
          if (!alive.alive()) {
            return;
          }
          if (error) {
            std::rethrow_exception(error);
          }
          done();
        });
      } else {
        std::optional<R> result;
        std::exception_ptr error;
        try {
          result.emplace(work());
        } catch (...) {
          error = std::current_exception();
        }
        mailbox.post([alive, error, result = std::move(result), done = std::move(done)]() mutable {
          if (!alive.alive()) {
            return;
          }
          if (error) {
            std::rethrow_exception(error);
          }
          done(std::move(*result));
        });
      }
    });
  }

protected:
  BackgroundRunner() = default;
  // Derived runners call this first in their destructor, on the loop's thread, so that results
  // still in flight are dropped.
  void stopDelivering() noexcept { lifetime_.expire(); }

private:
  LifetimeToken lifetime_;
};

// Worker threads taking jobs in order; one worker (the default) makes a serial queue.
// Destruction waits for the jobs already running and drops the queued ones.
class ThreadRunner final : public BackgroundRunner {
public:
  explicit ThreadRunner(std::size_t workers = 1);
  ~ThreadRunner() override;
  ThreadRunner(const ThreadRunner &) = delete;
  ThreadRunner &operator=(const ThreadRunner &) = delete;

  void submit(Work job) override;

private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Work> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Runs every job at once on the calling thread; results still arrive through the loop.
class InlineRunner final : public BackgroundRunner {
public:
  InlineRunner() = default;
  ~InlineRunner() override { stopDelivering(); }
  void submit(Work job) override {
    if (job) {
      job();
    }
  }
};

// `R r = co_await inBackground(runner, loop, work);` runs work on the runner and resumes the
// coroutine on the loop with its result (or its exception). If the coroutine is destroyed
// meanwhile, the result is dropped.
template <class Job>
class [[nodiscard]] BackgroundAwaiter {
public:
  using R = std::invoke_result_t<Job &>;

  BackgroundAwaiter(BackgroundRunner &runner, Loop &loop, Job job)
      : runner_(runner), loop_(loop), work_(std::move(job)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    auto deliver = lifetime_.guard([this, awaiting](Outcome outcome) {
      outcome_ = std::move(outcome);
      awaiting.resume();
    });
    runner_.run(
        loop_,
        [work = std::move(work_)]() mutable {
          Outcome outcome;
          try {
            if constexpr (std::is_void_v<R>) {
              work();
              outcome.value.emplace();
            } else {
              outcome.value.emplace(work());
            }
          } catch (...) {
            outcome.error = std::current_exception();
          }
          return outcome;
        },
        std::move(deliver));
  }
  R await_resume() {
    if (outcome_.error) {
      std::rethrow_exception(outcome_.error);
    }
    if constexpr (!std::is_void_v<R>) {
      return std::move(*outcome_.value);
    }
  }

private:
  struct Unit {};
  struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<R>, Unit, R>> value;
    std::exception_ptr error;
  };

  BackgroundRunner &runner_;
  Loop &loop_;
  Job work_;
  Outcome outcome_;
  LifetimeToken lifetime_;
};

template <class Job>
BackgroundAwaiter<Job> inBackground(BackgroundRunner &runner, Loop &loop, Job job) {
  return BackgroundAwaiter<Job>(runner, loop, std::move(job));
}

} // namespace dialgrove::runtime
