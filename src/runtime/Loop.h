#pragma once
// The scheduler every component uses: posted work, one-shot timers and a monotonic clock.
//
// One main thread runs everything. post() may be called from any thread and is how other threads
// hand work to the main thread; after(), now() and the Timer handles belong to the loop's thread.
// Production uses the Qt event loop (platform/qt/QtLoop.h); tests use VirtualLoop.

#include <functional>
#include <memory>

namespace dialgrove::runtime {

using Work = std::function<void()>;

namespace detail {
// Shared between a Timer handle and the loop that will fire it; touched on the loop thread only.
struct TimerState {
  bool fired = false;
  bool cancelled = false;
  // Set by a backend that can free the underlying timer early (e.g. a Qt timer object).
  std::function<void()> release;
  // The work, for a backend that keeps it here; dropped on cancel so its captures go at once.
  std::function<void()> work;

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

class Loop {
public:
  virtual ~Loop() = default;

  // Runs fn on the loop's thread, after the work already posted. Safe from any thread.
  virtual void post(Work fn) = 0;

  // Runs fn once, `seconds` from now (negative or NaN counts as 0). Loop thread only.
  virtual Timer after(double seconds, Work fn) = 0;

  // Monotonic seconds since the loop started.
  virtual double now() const = 0;

protected:
  Loop() = default;
  Loop(const Loop &) = delete;
  Loop &operator=(const Loop &) = delete;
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
