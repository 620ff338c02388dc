/*
 * Drives posted work, timers and descriptor watches from a nanosecond counter instead of a real
 * clock. runUntilIdle() and advance() both go through runAt(), which takes one step at a time:
 * posted work first, then the earliest timer within the limit. makeReadable() only posts, so
 * watches run by the same path. The mutex guards the posted queue alone; timers, watches and the
 * counter belong to the loop's thread.
 */
#include "runtime/VirtualLoop.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace dialgrove::runtime {

namespace {

constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();

std::int64_t toNanoseconds(double seconds) {
  seconds = clampDelay(seconds);
  if (seconds >= 9.0e9) { // beyond about 285 years: treat as never
    return never;
  }
  return std::llround(seconds * 1e9);
}

// Needs b >= 0, or never - b would itself overflow. Comparing first means an overflowing sum is
// not formed.
std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
  return a > never - b ? never : a + b;
}

} // namespace

VirtualLoop::~VirtualLoop() {
  closeMailbox();
  // Work that never ran is dropped here, not left in the handles' state: work that holds its
  // own handle (a repeating timer) would otherwise keep itself alive.
  auto timers = std::move(timers_);
  // Declared after `timers`, so destroyed before it: the work goes while the timer states are
  // still held.
  std::vector<Work> dropped;
  dropped.reserve(timers.size());
  for (auto &entry : timers) {
    dropped.push_back(std::move(entry.state->work));
    entry.state->work = nullptr;
  }
}

void VirtualLoop::post(Work fn) {
  if (!fn) {
    return;
  }
  std::lock_guard lock(postedMutex_);
  posted_.push_back(std::move(fn));
}

Timer VirtualLoop::after(double seconds, Work fn) {
  auto state = std::make_shared<detail::TimerState>();
  if (fn) {
    state->work = std::move(fn);
    // The sequence number breaks ties between equal due times. The heap entry and the returned
    // handle share one state.
    timers_.push_back(Entry{addSaturating(nowNs_, toNanoseconds(seconds)), nextSeq_++, state});
    std::push_heap(timers_.begin(), timers_.end(), Later{});
  } else {
    state->cancelled = true;
  }
  return Timer(std::move(state));
}

ReadWatch VirtualLoop::watchReadable(int fd, Work fn) {
  if (fd < 0 || !fn) {
    return {};
  }
  auto state = std::make_shared<detail::ReadWatchState>(fd, std::move(fn));
  // Dead watches leave the list only here, at the next registration.
  std::erase_if(watches_, [](const auto &watch) { return watch.expired(); });
  watches_.push_back(state);
  return ReadWatch(std::move(state));
}

std::size_t VirtualLoop::makeReadable(int fd) {
  std::size_t due = 0;
  for (const auto &watch : watches_) {
    auto state = watch.lock();
    if (state && !state->stopped && state->fd == fd) {
      // The closure holds the state strongly until it runs. post() does not touch watches_, so the
      // iteration stays valid.
      post([state] { state->fire(); });
      ++due;
    }
  }
  return due;
}

std::size_t VirtualLoop::watchers(int fd) const {
  std::size_t count = 0;
  for (const auto &watch : watches_) {
    auto state = watch.lock();
    count += (state && !state->stopped && state->fd == fd) ? 1u : 0u;
  }
  return count;
}

double VirtualLoop::now() const {
  return static_cast<double>(nowNs_) / 1e9;
}

bool VirtualLoop::runOnePosted() {
  Work fn;
  {
    std::lock_guard lock(postedMutex_);
    if (posted_.empty()) {
      return false;
    }
    fn = std::move(posted_.front());
    posted_.pop_front();
  }
  // Runs with the mutex released, so the work can call post() itself.
  fn();
  return true;
}

bool VirtualLoop::runOneTimerDueBy(std::int64_t limit) {
  while (!timers_.empty() && timers_.front().due <= limit) {
    // Pop before running so that a throwing callback leaves the queue consistent.
    std::pop_heap(timers_.begin(), timers_.end(), Later{});
    Entry entry = std::move(timers_.back());
    timers_.pop_back();
    // A cancelled entry is discarded without moving the clock or counting as a step.
    if (!entry.state->claimForFiring()) {
      continue;
    }
    // Inside the callback now() reads the timer's due time: 0.3 for a 0.3 s timer during
    // advance(1.0).
    if (entry.due > nowNs_) {
      nowNs_ = entry.due;
    }
    Work fn = std::move(entry.state->work);
    entry.state->work = nullptr;
    fn();
    return true;
  }
  return false;
}

std::size_t VirtualLoop::runAt(std::int64_t limit) {
  std::size_t ran = 0;
  std::size_t atThisInstant = 0;
  std::int64_t instant = nowNs_;
  for (;;) {
    bool didWork = runOnePosted() || runOneTimerDueBy(limit);
    if (!didWork) {
      return ran;
    }
    ++ran;
    // A step that moved the clock restarts the count; otherwise the throw comes after step
    // 1,000,001 has run.
    if (nowNs_ != instant) {
      instant = nowNs_;
      atThisInstant = 0;
    } else if (++atThisInstant > maxStepsPerInstant) {
      throw std::runtime_error("VirtualLoop: work keeps scheduling work without time passing");
    }
  }
}

std::size_t VirtualLoop::runUntilIdle() {
  return runAt(nowNs_);
}

std::size_t VirtualLoop::advance(double seconds) {
  const std::int64_t target = addSaturating(nowNs_, toNanoseconds(seconds));
  std::size_t ran = runAt(target);
  // Set last, as callbacks must see their own due times. If one throws, the clock stays where that
  // step left it.
  nowNs_ = target;
  return ran;
}

std::size_t VirtualLoop::pendingTimers() const {
  // The queue keeps cancelled entries until they fall due; count only the live ones.
  std::size_t live = 0;
  for (const auto &entry : timers_) {
    live += (!entry.state->fired && !entry.state->cancelled) ? 1u : 0u;
  }
  return live;
}

bool VirtualLoop::hasPendingWork() const {
  {
    std::lock_guard lock(postedMutex_);
    if (!posted_.empty()) {
      return true;
    }
  }
  return pendingTimers() > 0;
}

} // namespace dialgrove::runtime
