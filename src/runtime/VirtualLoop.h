#pragma once
// A deterministic Loop for tests: time stands still until advance() moves it.
//
// Time is kept in whole nanoseconds so that chains of timers add up exactly (ten 0.3 s steps are
// 3 s, not 2.9999999999999996). Work runs only inside runUntilIdle() and advance(), on the thread
// that calls them; post() may still be called from any thread. Descriptors are never polled:
// a test says when one is readable with makeReadable(fd).

#include "runtime/Loop.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace dialgrove::runtime {

class VirtualLoop final : public Loop {
public:
  VirtualLoop() = default;
  ~VirtualLoop() override;

  void post(Work fn) override;
  Timer after(double seconds, Work fn) override;
  ReadWatch watchReadable(int fd, Work fn) override;
  double now() const override;

  // Stands in for the descriptor becoming readable: each active watch of `fd` runs once, as
  // posted work (by the next runUntilIdle() or advance()). Returns how many watches were due.
  std::size_t makeReadable(int fd);
  // Active watches of `fd`.
  std::size_t watchers(int fd) const;

  // Runs posted work and timers due at the current time until none is left; returns how many
  // ran. Throws std::runtime_error if work keeps scheduling work at the same instant without end.
  std::size_t runUntilIdle();

  // Moves time forward by `seconds` (negative or NaN: 0), running everything that falls due
  // within the window in time order, ties in the order scheduled. Work scheduled meanwhile that
  // falls due inside the window runs too. Returns how many ran.
  std::size_t advance(double seconds);

  // Timers scheduled and neither fired nor cancelled.
  std::size_t pendingTimers() const;
  // Posted work or a pending timer is waiting.
  bool hasPendingWork() const;

  // Bound on steps at one instant before runUntilIdle()/advance() give up (a runaway loop).
  static constexpr std::size_t maxStepsPerInstant = 1'000'000;

private:
  struct Entry {
    std::int64_t due;
    std::uint64_t seq;
    std::shared_ptr<detail::TimerState> state; // holds the work until it fires or is cancelled
  };
  struct Later {
    bool operator()(const Entry &a, const Entry &b) const {
      return a.due != b.due ? a.due > b.due : a.seq > b.seq;
    }
  };

  bool runOnePosted();
  bool runOneTimerDueBy(std::int64_t limit);
  std::size_t runAt(std::int64_t limit);

  mutable std::mutex postedMutex_;
  std::deque<Work> posted_;
  std::vector<Entry> timers_; // a min-heap on (due, seq)
  std::vector<std::weak_ptr<detail::ReadWatchState>> watches_;
  std::int64_t nowNs_ = 0;
  std::uint64_t nextSeq_ = 0;
};

} // namespace dialgrove::runtime
