#include "runtime/Loop.h"

#include <cmath>
#include <utility>

namespace dialgrove::runtime {

namespace {

struct Repeating : std::enable_shared_from_this<Repeating> {
  Repeating(Loop &l, double p, Work f) : loop(l), period(p), fn(std::move(f)), start(l.now()) {}

  void arm() {
    // Due times are anchored at the start so that rounding does not add up over hours; after a
    // stall of more than half a period the missed runs are skipped, not caught up in a burst.
    const double now = loop.now();
    ++count;
    double due = start + static_cast<double>(count) * period;
    if (due < now - period / 2) {
      count = static_cast<unsigned long long>(std::floor((now - start) / period)) + 1;
      due = start + static_cast<double>(count) * period;
    }
    // The loop's entry holds the repetition, so a detached handle keeps it going.
    current = loop.after(due - now, [self = shared_from_this()] {
      self->arm();
      self->fn();
    });
  }

  Loop &loop;
  double period;
  Work fn;
  double start;
  unsigned long long count = 0;
  Timer current;
};

} // namespace

Timer every(Loop &loop, double seconds, Work fn) {
  auto handle = std::make_shared<detail::TimerState>();
  if (!fn) {
    handle->cancelled = true;
    return Timer(std::move(handle));
  }
  constexpr double kMinimumPeriod = 0.001;
  const double period = clampDelay(seconds) < kMinimumPeriod ? kMinimumPeriod : seconds;
  auto repeating = std::make_shared<Repeating>(loop, period, std::move(fn));
  repeating->arm();
  handle->release = [repeating] { repeating->current.cancel(); };
  return Timer(std::move(handle));
}

} // namespace dialgrove::runtime
