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

Loop::Loop() : mailbox_(std::make_shared<detail::MailboxState>(this)) {}

Loop::~Loop() {
  closeMailbox();
}

void Loop::closeMailbox() noexcept {
  std::lock_guard lock(mailbox_->mutex);
  mailbox_->loop = nullptr;
}

bool Mailbox::post(Work fn) const {
  if (!state_ || !fn) {
    return false;
  }
  {
    // Held while posting, so that the loop's destructor waits for a post in progress.
    std::lock_guard lock(state_->mutex);
    if (state_->loop != nullptr) {
      state_->loop->post(std::move(fn));
      return true;
    }
  }
  return false; // fn is destroyed here, outside the lock
}

bool Mailbox::open() const {
  if (!state_) {
    return false;
  }
  std::lock_guard lock(state_->mutex);
  return state_->loop != nullptr;
}

Timer every(Loop &loop, double seconds, Work fn) {
  auto handle = std::make_shared<detail::TimerState>();
  if (!fn) {
    handle->cancelled = true;
    return Timer(std::move(handle));
  }
  constexpr double minimumPeriod = 0.001;
  const double period = clampDelay(seconds) < minimumPeriod ? minimumPeriod : seconds;
  auto repeating = std::make_shared<Repeating>(loop, period, std::move(fn));
  repeating->arm();
  handle->release = [repeating] { repeating->current.cancel(); };
  return Timer(std::move(handle));
}

} // namespace dialgrove::runtime
