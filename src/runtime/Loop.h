#pragma once
// The scheduler every component uses: posted work, one-shot timers, fd readiness and a monotonic
// clock.
//
// One main thread runs everything. after(), watchReadable(), now() and the handles belong to the
// loop's thread. Other threads hand work to it through a Mailbox (mailbox()), which posts while
// the loop exists and drops the work afterwards; Loop::post itself is safe from any thread only
// while the loop is certain to outlive the call. Production uses the Qt event loop
// (platform/qt/QtLoop.h); tests use VirtualLoop.

#include <functional>
#include <memory>
#include <mutex>

namespace dialgrove::runtime {

// A unit of work: move-only, so it may own what it captures (a unique_ptr, a pending request).
using Work = std::move_only_function<void()>;

class Loop;

namespace detail {
// Shared between a Timer handle and the loop that will fire it; touched on the loop thread only.
struct TimerState {
  bool fired = false;
  bool cancelled = false;
  // Set by a backend that can free the underlying timer early (e.g. a Qt timer object).
  std::function<void()> release;
  // The work, for a backend that keeps it here; dropped on cancel so its captures go at once.
  Work work;

  // Called by the loop when the timer falls due: false if it was cancelled meanwhile.
  bool claimForFiring() {
    if (cancelled || fired) {
      return false;
    }
    fired = true;
    release = nullptr;
    return true;
  }
};

// Shared between a ReadWatch handle and the loop watching its descriptor; loop thread only.
struct ReadWatchState {
  explicit ReadWatchState(int watched, Work callback)
      : fd(watched), onReadable(std::move(callback)) {}

  int fd;
  Work onReadable;
  bool stopped = false;
  int running = 0;
  // Set by the backend: stops the OS watch (e.g. deletes a socket notifier).
  std::function<void()> release;

  // Runs the callback unless stopped. The callback may stop the watch (drop its handle) while it
  // runs: the callable is then destroyed after it returns, not under its own feet.
  void fire() {
    if (stopped) {
      return;
    }
    ++running;
    struct Done {
      ReadWatchState &state;
      ~Done() {
        if (--state.running == 0 && state.stopped) {
          auto dropped = std::move(state.onReadable);
        }
      }
    } done{*this};
    onReadable();
  }

  void stop() noexcept {
    if (stopped) {
      return;
    }
    stopped = true;
    if (auto backend = std::move(release)) {
      backend();
    }
    if (running == 0) {
      auto dropped = std::move(onReadable); // destroyed last: its captures may own anything
    }
  }
};

struct MailboxState {
  explicit MailboxState(Loop *target) : loop(target) {}
  std::mutex mutex;
  Loop *loop; // null once the loop is gone
};
} // namespace detail

// Handle of a scheduled one-shot timer. Destroying or reassigning it cancels the timer unless
// detach() was called; cancelling after it fired, twice, or on an empty handle is harmless.
class [[nodiscard]] Timer {
public:
  Timer() = default;
  explicit Timer(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}
  Timer(const Timer &) = delete;
  Timer &operator=(const Timer &) = delete;
  Timer(Timer &&other) noexcept : state_(std::move(other.state_)) {}
  Timer &operator=(Timer &&other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Timer() { cancel(); }

  void cancel() noexcept {
    if (!state_) {
      return;
    }
    auto state = std::move(state_);
    if (!state->fired && !state->cancelled) {
      state->cancelled = true;
      if (auto release = std::move(state->release)) {
        release();
      }
      auto work = std::move(state->work); // destroyed last: its captures may own anything
      state->work = nullptr;
    }
  }

  // True while the timer is scheduled: not yet fired and not cancelled.
  bool pending() const noexcept { return state_ && !state_->fired && !state_->cancelled; }

  // Lets the timer fire without this handle; the handle becomes empty.
  void detach() noexcept { state_.reset(); }

private:
  std::shared_ptr<detail::TimerState> state_;
};

// Handle of a readability watch on a file descriptor. The callback runs on the loop's thread each
// time the descriptor is readable (level-triggered: read what is there, or it fires again) until
// the handle is destroyed, reassigned or stop()ped; stopping from inside the callback is fine.
// The descriptor stays the caller's: stop watching before closing it.
class [[nodiscard]] ReadWatch {
public:
  ReadWatch() = default;
  explicit ReadWatch(std::shared_ptr<detail::ReadWatchState> state) : state_(std::move(state)) {}
  ReadWatch(const ReadWatch &) = delete;
  ReadWatch &operator=(const ReadWatch &) = delete;
  ReadWatch(ReadWatch &&other) noexcept : state_(std::move(other.state_)) {}
  ReadWatch &operator=(ReadWatch &&other) noexcept {
    if (this != &other) {
      stop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ReadWatch() { stop(); }

  void stop() noexcept {
    if (auto state = std::move(state_)) {
      state->stop();
    }
  }
  // True while the descriptor is watched.
  bool active() const noexcept { return state_ && !state_->stopped; }

private:
  std::shared_ptr<detail::ReadWatchState> state_;
};

// A thread-safe way into a loop that may already be gone: post() hands the work to the loop while
// it exists and returns true; once the loop is destroyed it drops the work (destroying it on the
// calling thread) and returns false. Copyable; an empty Mailbox drops everything.
class Mailbox {
public:
  Mailbox() = default;
  explicit Mailbox(std::shared_ptr<detail::MailboxState> state) : state_(std::move(state)) {}

  bool post(Work fn) const;
  // True while the loop exists (it may go right after the call returns).
  bool open() const;

private:
  std::shared_ptr<detail::MailboxState> state_;
};

class Loop {
public:
  virtual ~Loop();

  // Runs fn on the loop's thread, after the work already posted. Safe from any thread while the
  // loop exists; a thread that may outlive the loop posts through mailbox() instead.
  virtual void post(Work fn) = 0;

  // Runs fn once, `seconds` from now (negative or NaN counts as 0). Loop thread only.
  virtual Timer after(double seconds, Work fn) = 0;

  // Runs fn on the loop's thread whenever `fd` is readable, until the handle goes. A negative fd
  // or an empty fn gives an inactive handle. Loop thread only.
  virtual ReadWatch watchReadable(int fd, Work fn) = 0;

  // Monotonic seconds since the loop started.
  virtual double now() const = 0;

  // A handle that posts into this loop from any thread, and drops work once the loop is gone.
  Mailbox mailbox() const { return Mailbox(mailbox_); }

protected:
  Loop();
  Loop(const Loop &) = delete;
  Loop &operator=(const Loop &) = delete;

  // Refuses further posts through mailbox() and waits for any in progress. Every loop calls it
  // first in its destructor, while its post() still works.
  void closeMailbox() noexcept;

private:
  std::shared_ptr<detail::MailboxState> mailbox_;
};

// Clamps a requested delay to a usable value: negative and NaN become 0.
inline double clampDelay(double seconds) noexcept {
  return seconds > 0 ? seconds : 0.0;
}

// Runs fn every `seconds` (the first time one period from now) until the handle is cancelled or
// destroyed; detach() lets it repeat for good. Runs are due at whole periods from now (no
// drift); runs missed while the loop stalled are skipped. The next run is scheduled before fn
// runs, so fn may cancel the handle. Periods under 1 ms are raised to 1 ms. Loop thread only.
Timer every(Loop &loop, double seconds, Work fn);

} // namespace dialgrove::runtime
