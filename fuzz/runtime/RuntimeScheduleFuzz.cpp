// Drives VirtualLoop, timers, sleeps and waiters with an arbitrary script of operations and checks
// the scheduling promises: time never goes backwards, every timer fires at its due time at most
// once and never after it was cancelled, every sleep and waiter resumes exactly once, a task
// cancelled through its handle ends its sleep early, and a descriptor watch runs once per
// readiness while it is active.

#include "runtime/Task.h"
#include "runtime/VirtualLoop.h"
#include "runtime/Waiter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

using namespace dialgrove::runtime;

namespace {

void require(bool ok) {
  if (!ok) {
    std::abort();
  }
}

// The loop callback keeps a raw pointer to its record, so records live behind unique_ptr and stay
// put when the vector grows.
struct TimerRecord {
  Timer handle;
  double due = 0;
  bool cancelled = false;
  int fired = 0;
};

struct SleepRecord {
  double due = 0;
  int resumed = 0;
  bool result = false;
};

// The record is written after the co_await, so it must outlive the task. A true result means the
// full time passed and is checked from both sides; false means cancelled, where only lateness is
// an error.
Task<void> sleeper(Loop &loop, double seconds, CancelToken token, SleepRecord &record) {
  record.result = co_await sleep(loop, seconds, std::move(token));
  // A full sleep ends at its due time; a cancelled one no later than that.
  const double at = loop.now();
  require(record.result ? (at > record.due - 1e-6 && at < record.due + 1e-6)
                        : at < record.due + 1e-6);
  ++record.resumed;
}

// The token comes from the running task itself, so cancelling the TaskHandle reaches this sleep.
// The result does not affect the check; only a late wake-up fails.
Task<void> ownTokenSleeper(Loop &loop, double seconds, SleepRecord &record) {
  record.result = co_await sleep(loop, seconds, co_await currentToken());
  require(loop.now() < record.due + 1e-6);
  ++record.resumed;
}

struct WatchRecord {
  ReadWatch handle;
  int fd = 0;
  int due = 0; // readinesses signalled while active and not yet run
  int ran = 0;
};

// The value or error is dropped: completion and timeout both count as one resume.
Task<void> awaiter(Waiter<int> waiter, int &resumed) {
  auto result = co_await waiter;
  (void)result;
  ++resumed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // Declared before the records and the scope, so it is destroyed after them. The inner block ends
  // the scope while the records its tasks refer to still exist.
  VirtualLoop loop;
  std::vector<std::unique_ptr<TimerRecord>> timers;
  std::vector<std::unique_ptr<SleepRecord>> sleeps;
  std::vector<std::unique_ptr<int>> waiterResumes;
  std::vector<Waiter<int>> waiters;
  std::vector<TaskHandle> handles;
  std::vector<std::unique_ptr<WatchRecord>> watches;
  int posted = 0;
  int postedRan = 0;
  double lastSeen = 0;
  {
    TaskScope scope(loop);
    // Each step takes two bytes, operation then argument, so an odd last byte is ignored. Reaching
    // 256 timers ends the whole script, whatever operations follow.
    for (std::size_t i = 0; i + 1 < size && timers.size() < 256; i += 2) {
      const std::uint8_t arg = data[i + 1];
      switch (data[i] % 12) {
      case 0: {
        auto record = std::make_unique<TimerRecord>();
        record->due = loop.now() + arg / 16.0;
        TimerRecord *r = record.get();
        record->handle = loop.after(arg / 16.0, [&loop, &lastSeen, r] {
          require(!r->cancelled && r->fired == 0);
          require(loop.now() >= lastSeen);
          require(loop.now() > r->due - 1e-6 && loop.now() < r->due + 1e-6);
          lastSeen = loop.now();
          ++r->fired;
        });
        timers.push_back(std::move(record));
        break;
      }
      case 1:
        if (!timers.empty()) {
          auto &r = *timers[arg % timers.size()];
          // A timer that has already fired is not marked, because the final check expects 0 runs
          // from a marked timer and 1 from any other. It is still cancelled below, so late and
          // repeated cancels are covered.
          if (r.fired == 0) {
            r.cancelled = true;
          }
          r.handle.cancel();
        }
        break;
      case 2:
        ++posted;
        loop.post([&postedRan] { ++postedRan; });
        break;
      case 3:
        loop.advance(arg / 32.0);
        require(loop.now() >= lastSeen);
        break;
      case 4: {
        auto record = std::make_unique<SleepRecord>();
        record->due = loop.now() + arg / 16.0;
        scope.spawn(sleeper(loop, arg / 16.0, scope.token(), *record));
        sleeps.push_back(std::move(record));
        break;
      }
      case 5:
        scope.cancelAll();
        break;
      case 6: {
        waiters.emplace_back(loop);
        // The timeout, at most 255 / 16 = 15.94 seconds, ends a wait that no later step completes.
        waiters.back().failAfter(arg / 16.0, WaitError::timedOut);
        waiterResumes.push_back(std::make_unique<int>(0));
        scope.spawn(awaiter(waiters.back(), *waiterResumes.back()));
        break;
      }
      case 7:
        if (!waiters.empty()) {
          auto &w = waiters[arg % waiters.size()];
          const bool wasDone = w.done();
          // Only the first completion may report true; once the waiter is done, by value or by
          // timeout, complete() must return false.
          require(w.complete(arg) != wasDone);
        }
        break;
      case 8: {
        auto record = std::make_unique<SleepRecord>();
        record->due = loop.now() + arg / 16.0;
        handles.push_back(scope.spawn(ownTokenSleeper(loop, arg / 16.0, *record)));
        sleeps.push_back(std::move(record));
        break;
      }
      case 9:
        if (!handles.empty()) {
          handles[arg % handles.size()].cancel();
        }
        break;
      case 10: {
        auto record = std::make_unique<WatchRecord>();
        WatchRecord *r = record.get();
        record->fd = arg % 4;
        record->handle = loop.watchReadable(arg % 4, [r] {
          require(r->due > 0);
          --r->due;
          ++r->ran;
        });
        watches.push_back(std::move(record));
        break;
      }
      case 11: {
        const int fd = arg % 4;
        loop.makeReadable(fd);
        // The credit is given after makeReadable, so callbacks must run later from the loop; one
        // run inside that call could find due at 0 and abort.
        for (auto &w : watches) {
          if (w->handle.active() && w->fd == fd) {
            ++w->due;
          }
        }
        // For arg 130 and three watches, fd 2 becomes readable and watch 130 % 3 = 1 is stopped,
        // whatever its own fd. Clearing due makes a callback that still runs abort.
        if (arg >= 128 && !watches.empty()) {
          // Stopped with a readiness queued: the callback must not run.
          auto &w = *watches[arg % watches.size()];
          w.handle.stop();
          w.due = 0;
        }
        break;
      }
      }
    }
    // This is far beyond the longest delay of 15.94 seconds, so everything pending should have
    // ended before the counts are compared.
    loop.advance(1e6);
    require(postedRan == posted);
    for (const auto &t : timers) {
      require(t->fired == (t->cancelled ? 0 : 1));
    }
    for (const auto &s : sleeps) {
      require(s->resumed == 1);
    }
    for (const auto &r : waiterResumes) {
      require(*r == 1);
    }
    for (const auto &w : watches) {
      require(w->due == 0);
    }
    for (const auto &h : handles) {
      require(h.done());
    }
    require(scope.running() == 0);
  }
  return 0;
}
