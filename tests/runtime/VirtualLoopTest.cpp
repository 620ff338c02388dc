/*
 * Drives the virtual loop through timers, repeats, posted work and readiness watches. Time stands
 * still until advance() moves it, and runUntilIdle() runs what is due at the present instant
 * without moving the clock. Timers and watches are handles that stop their callback when
 * cancelled, reassigned or destroyed, and captured objects are released with them. Callbacks run
 * on the thread that drives the loop, and they may schedule, cancel or throw while it does so.
 */
#include "runtime/VirtualLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using dialgrove::runtime::every;
using dialgrove::runtime::ReadWatch;
using dialgrove::runtime::Timer;
using dialgrove::runtime::VirtualLoop;

namespace {

TEST(VirtualLoop, RunsTimersInTimeOrderWithTiesInScheduleOrder) {
  VirtualLoop loop;
  std::vector<std::string> order;
  std::vector<Timer> timers;
  timers.push_back(loop.after(2.0, [&] { order.push_back("c@2"); }));
  timers.push_back(loop.after(1.0, [&] { order.push_back("a@1"); }));
  timers.push_back(loop.after(1.0, [&] { order.push_back("b@1"); }));
  timers.push_back(loop.after(0.5, [&] { order.push_back("z@0.5"); }));
  loop.post([&] { order.push_back("posted"); });

  EXPECT_EQ(loop.advance(0.99), 2u);
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "z@0.5"}));
  EXPECT_DOUBLE_EQ(loop.now(), 0.99);
  loop.advance(1.01); // the window end itself is inside the window
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "z@0.5", "a@1", "b@1", "c@2"}));
  EXPECT_DOUBLE_EQ(loop.now(), 2.0);
}

TEST(VirtualLoop, CallbacksSeeTheirDueTimeAndWorkScheduledDuringAdvanceRunsInTheWindow) {
  VirtualLoop loop;
  std::vector<double> seen;
  Timer second;
  Timer first = loop.after(1.0, [&] {
    seen.push_back(loop.now());
    second = loop.after(0.5, [&] {
      seen.push_back(loop.now());
      loop.post([&] { seen.push_back(loop.now()); });
    });
  });
  Timer outside = loop.after(10.0, [&] { seen.push_back(-1); });
  // Inside a callback now() is that callback's due time, not the window's end at 2.0. The second
  // timer is due at 1.0 + 0.5, and the work it posts runs at the same 1.5. The 10 s timer stays
  // pending.
  loop.advance(2.0);
  EXPECT_EQ(seen, (std::vector<double>{1.0, 1.5, 1.5}));
  EXPECT_EQ(loop.pendingTimers(), 1u);
}

TEST(VirtualLoop, RepeatingTimersOverHoursAddUpExactly) {
  // A 0.3 s poll re-armed from its own callback for four hours of virtual time.
  VirtualLoop loop;
  int polls = 0;
  double lastPollAt = 0;
  Timer poll;
  // A named std::function, so that the callback can refer to it and arm the next timer. Each
  // arming replaces the handle of the timer that is just running.
  std::function<void()> arm = [&] {
    poll = loop.after(0.3, [&] {
      ++polls;
      lastPollAt = loop.now();
      arm();
    });
  };
  arm();
  loop.advance(4 * 3600.0);
  // 14400 s / 0.3 s = 48000. Since 0.3 has no exact binary form, naive repeated addition could
  // drift and move the last poll outside the window.
  EXPECT_EQ(polls, 48000);
  EXPECT_DOUBLE_EQ(lastPollAt, 4 * 3600.0);
  // The next poll is due at 14400.3, so 0.29 falls just short and a further 0.01 reaches it.
  loop.advance(0.29);
  EXPECT_EQ(polls, 48000);
  loop.advance(0.01);
  EXPECT_EQ(polls, 48001);
}

TEST(VirtualLoop, RepeatingTimerRunsEachPeriodUntilItsHandleGoes) {
  VirtualLoop loop;
  std::vector<double> at;
  // Wrapped in an optional so that the handle can be destroyed on demand below. The placeholder
  // timer is replaced by the assignment that follows.
  std::optional<Timer> meter(loop.after(0, [] {}));
  meter = every(loop, 1.0 / 15, [&] { at.push_back(loop.now()); });
  loop.advance(1.0);
  ASSERT_EQ(at.size(), 15u);
  EXPECT_NEAR(at.back(), 1.0, 1e-9);
  EXPECT_TRUE(meter->pending());
  meter.reset();
  loop.advance(10.0);
  EXPECT_EQ(at.size(), 15u);
  EXPECT_EQ(loop.pendingTimers(), 0u);

  // The callback may stop its own repetition; a detached one keeps going.
  int runs = 0;
  // Declared first because the callback cancels through this variable, which the assignment fills
  // afterwards.
  Timer self;
  self = every(loop, 3.0, [&] {
    if (++runs == 2) {
      self.cancel();
    }
  });
  int detachedRuns = 0;
  // The temporary handle would stop the repetition at the end of the statement; detach() lets it
  // go on, giving 30 / 3 = 10 runs.
  every(loop, 3.0, [&] { ++detachedRuns; }).detach();
  loop.advance(30.0);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(detachedRuns, 10);
}

TEST(VirtualLoop, RepeatingTimerStaysOnItsGridOverHoursAndSkipsRunsMissedInAStall) {
  VirtualLoop loop;
  int runs = 0;
  Timer meter = every(loop, 1.0 / 15, [&] { ++runs; });
  loop.advance(3 * 3600.0);
  // Fifteen runs a second for three hours is 162000, so rounding in 1/15 may not gain or lose a
  // single run.
  EXPECT_EQ(runs, 15 * 3 * 3600);

  // A loop whose clock jumps while a callback runs, as a real loop's does when it is blocked.
  struct StallingLoop final : dialgrove::runtime::Loop {
    VirtualLoop inner;
    double stalled = 0;
    void post(dialgrove::runtime::Work fn) override { inner.post(std::move(fn)); }
    Timer after(double s, dialgrove::runtime::Work fn) override {
      return inner.after(s, std::move(fn));
    }
    dialgrove::runtime::ReadWatch watchReadable(int fd, dialgrove::runtime::Work fn) override {
      return inner.watchReadable(fd, std::move(fn));
    }
    // Timers run on the inner clock while callers see that clock plus the stall, so raising
    // `stalled` inside a callback looks like time lost in it.
    double now() const override { return inner.now() + stalled; }
    ~StallingLoop() override { closeMailbox(); }
  } stalling;
  std::vector<double> at;
  Timer poll = every(stalling, 1.0, [&] {
    at.push_back(stalling.now());
    if (at.size() == 2) {
      // The run at 2 leaves the clock at 4.5. The next timer fires at inner time 3, which now
      // reads 3 + 2.5 = 5.5.
      stalling.stalled += 2.5; // this run blocked the loop for 2.5 periods
    }
  });
  stalling.inner.advance(8.0); // the clock ends at 10.5
  // The run due at 3 comes late, at 5.5, once; 4 and 5 are skipped, not caught up in a burst,
  // and the grid goes on at 6.
  EXPECT_EQ(at, (std::vector<double>{1, 2, 5.5, 6, 7, 8, 9, 10}));
}

TEST(VirtualLoop, RepeatingTimerWithoutAUsablePeriodStillAdvancesTime) {
  // Taken literally, a period of zero or less would repeat without end at one instant, and NaN has
  // no due time.
  for (double period : {0.0, -1.0, std::nan("")}) {
    VirtualLoop loop;
    int runs = 0;
    Timer t = every(loop, period, [&] { ++runs; });
    loop.runUntilIdle();
    EXPECT_EQ(runs, 0);
    loop.advance(0.01);
    // Ten runs in 0.01 s: an unusable period is replaced by a step of one millisecond, and the
    // first run also waits for it, so runUntilIdle() ran none.
    EXPECT_EQ(runs, 10);
  }
}

TEST(VirtualLoop, CancellationIsHarmlessInEveryState) {
  VirtualLoop loop;
  int fired = 0;
  Timer cancelled = loop.after(1.0, [&] { ++fired; });
  Timer firedOnce = loop.after(0.5, [&] { ++fired; });
  EXPECT_TRUE(cancelled.pending());
  cancelled.cancel();
  cancelled.cancel();
  EXPECT_FALSE(cancelled.pending());
  loop.advance(2.0);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(firedOnce.pending());
  firedOnce.cancel(); // after it fired
  Timer empty;
  // A default-constructed handle has no timer behind it, and cancelling it is a no-op.
  empty.cancel();
  EXPECT_EQ(loop.pendingTimers(), 0u);

  // What a cancelled timer captured is released at once, not when it would have been due.
  auto owned = std::make_shared<int>(1);
  std::weak_ptr<int> watch = owned;
  // The capture takes over the sole reference, so `watch` expires exactly when the callback object
  // is destroyed.
  Timer holding = loop.after(180.0, [owned = std::move(owned)] { (void)owned; });
  holding.cancel();
  EXPECT_TRUE(watch.expired());
}

TEST(VirtualLoop, HandleDestructionAndReassignmentCancelButDetachKeepsTheTimer) {
  VirtualLoop loop;
  std::vector<std::string> fired;
  {
    Timer scoped = loop.after(1.0, [&] { fired.push_back("scoped"); });
  }
  Timer reassigned = loop.after(1.0, [&] { fired.push_back("replaced"); });
  // Assigning over a live handle cancels the timer it held, so "replaced" does not fire.
  reassigned = loop.after(1.0, [&] { fired.push_back("replacement"); });
  loop.after(1.0, [&] { fired.push_back("detached"); }).detach();
  Timer moved = loop.after(1.0, [&] { fired.push_back("moved"); });
  // The moved-to handle keeps the timer alive, and it fires once.
  Timer target = std::move(moved);
  loop.advance(1.0);
  EXPECT_EQ(fired, (std::vector<std::string>{"replacement", "detached", "moved"}));
}

TEST(VirtualLoop, TimerCancelledByAnEarlierCallbackAtTheSameInstantDoesNotRun) {
  VirtualLoop loop;
  bool secondRan = false;
  Timer second;
  // Both timers are due at 1.0 and this one was scheduled first, so it runs first. The loop must
  // notice the cancellation even though the second is already due.
  Timer first = loop.after(1.0, [&] { second.cancel(); });
  second = loop.after(1.0, [&] { secondRan = true; });
  loop.advance(1.0);
  EXPECT_FALSE(secondRan);
}

TEST(VirtualLoop, OddDelaysAreClamped) {
  struct Case {
    const char *name;
    double delay;
    bool firesAtNow;
  };
  const Case cases[] = {
      {"zero", 0.0, true},         {"negative", -5.0, true},
      {"nan", std::nan(""), true}, {"infinite", std::numeric_limits<double>::infinity(), false},
      {"huge", 1e300, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    VirtualLoop loop;
    // Moves off zero, so that "fires now" is tested against the current time and not against the
    // loop's start.
    loop.advance(5.0);
    bool fired = false;
    Timer t = loop.after(c.delay, [&] { fired = true; });
    loop.runUntilIdle();
    EXPECT_EQ(fired, c.firesAtNow);
    // Far-off delays must neither fire within this window nor upset the clock, which has to end at
    // exactly 5 + 1e6.
    loop.advance(1e6);
    EXPECT_EQ(fired, c.firesAtNow);
    EXPECT_DOUBLE_EQ(loop.now(), 5.0 + 1e6);
  }
  VirtualLoop loop;
  // Negative and NaN steps leave the clock alone; time does not run backwards.
  loop.advance(-3.0);
  loop.advance(std::nan(""));
  EXPECT_EQ(loop.now(), 0.0);
}

TEST(VirtualLoop, RunUntilIdleRunsPostedWorkInOrderIncludingWorkItPosts) {
  VirtualLoop loop;
  std::vector<int> order;
  loop.post([&] {
    order.push_back(1);
    // Work posted from a callback joins the back of the queue, so 3 comes after the 2 that was
    // already waiting.
    loop.post([&] { order.push_back(3); });
  });
  loop.post([&] { order.push_back(2); });
  loop.post(nullptr); // ignored
  // The null callback is not counted, which leaves three.
  EXPECT_EQ(loop.runUntilIdle(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(loop.hasPendingWork());
  EXPECT_EQ(loop.now(), 0.0);
}

TEST(VirtualLoop, RunawayWorkAtOneInstantIsReportedNotHung) {
  VirtualLoop loop;
  // Posts itself again on each run, so the queue cannot drain; the loop has to give up with an
  // exception instead of spinning.
  std::function<void()> again = [&] { loop.post(again); };
  loop.post(again);
  EXPECT_THROW(loop.runUntilIdle(), std::runtime_error);
}

TEST(VirtualLoop, ThrowingCallbackLeavesTheLoopUsable) {
  VirtualLoop loop;
  int later = 0;
  Timer bad = loop.after(1.0, [] { throw std::runtime_error("boom"); });
  Timer good = loop.after(2.0, [&] { ++later; });
  // The exception ends this advance at the throwing callback. The timer due at 2.0 stays
  // scheduled, and the next advance runs it.
  EXPECT_THROW(loop.advance(3.0), std::runtime_error);
  loop.advance(3.0);
  EXPECT_EQ(later, 1);
}

TEST(VirtualLoop, PostFromOtherThreadsRunsOnTheCallingThread) {
  VirtualLoop loop;
  std::vector<std::thread::id> ranOn;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 250; ++j) {
        // Only post() is called from the worker threads. `ranOn` needs no lock because the
        // callbacks run later, on the thread that calls runUntilIdle().
        loop.post([&] { ranOn.push_back(std::this_thread::get_id()); });
      }
    });
  }
  // Joining first makes sure the 4 x 250 = 1000 posts are queued before they are counted.
  for (auto &t : threads) {
    t.join();
  }
  EXPECT_EQ(loop.runUntilIdle(), 1000u);
  ASSERT_EQ(ranOn.size(), 1000u);
  for (auto id : ranOn) {
    EXPECT_EQ(id, std::this_thread::get_id());
  }
}

} // namespace

namespace {

TEST(VirtualLoop, PostedWorkTimersAndRepeatsMayOwnMoveOnlyCaptures) {
  VirtualLoop loop;
  std::vector<int> seen;
  loop.post([&seen, owned = std::make_unique<int>(1)] { seen.push_back(*owned); });
  Timer once =
      loop.after(1.0, [&seen, owned = std::make_unique<int>(2)] { seen.push_back(*owned); });
  Timer repeat =
      every(loop, 1.0, [&seen, owned = std::make_unique<int>(3)] { seen.push_back((*owned)++); });
  auto kept = std::make_shared<int>(9);
  std::weak_ptr<int> watch = kept;
  // The unique_ptr makes the capture move-only, while the shared_ptr inside lets `watch` observe
  // when it is freed.
  Timer cancelled = loop.after(1.0, [&seen, owned = std::make_unique<std::shared_ptr<int>>(kept)] {
    seen.push_back(**owned);
  });
  // Leaves the timer's capture as the last owner; otherwise the cancel could not make `watch`
  // expire.
  kept.reset();
  cancelled.cancel();
  EXPECT_TRUE(watch.expired()); // the move-only capture went with the cancel
  loop.advance(2.0);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

TEST(VirtualLoop, ReadWatchRunsOncePerReadinessUntilStoppedAlsoFromItsOwnCallback) {
  VirtualLoop loop;
  std::vector<std::string> log;
  ReadWatch second;
  ReadWatch first = loop.watchReadable(7, [&] { log.push_back("first"); });
  second = loop.watchReadable(7, [&, owned = std::make_unique<int>(2)] {
    log.push_back("second " + std::to_string(*owned));
    second.stop(); // stops from inside its own callback; its captures stay valid until it returns
    log.push_back("still " + std::to_string(*owned));
  });
  ReadWatch other = loop.watchReadable(8, [&] { log.push_back("other fd"); });
  EXPECT_EQ(loop.watchers(7), 2u);
  // Returns how many watches were notified. Both on descriptor 7 count, while the one on 8 stays
  // out of it.
  EXPECT_EQ(loop.makeReadable(7), 2u);
  EXPECT_TRUE(log.empty()); // delivered by the loop, not inside makeReadable()
  loop.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second 2", "still 2"}));
  EXPECT_FALSE(second.active());
  log.clear();
  // Just `first` still watches 7. Its readiness is queued here and must be dropped by the
  // reassignment below.
  loop.makeReadable(7);
  first = ReadWatch(); // reassigning stops it, also with a readiness already queued
  loop.runUntilIdle();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(loop.watchers(7), 0u);
  EXPECT_EQ(loop.makeReadable(7), 0u);

  // A negative descriptor or a null callback gives back an inactive watch instead of failing.
  ReadWatch invalid = loop.watchReadable(-1, [&] { log.push_back("invalid"); });
  ReadWatch empty = loop.watchReadable(9, nullptr);
  EXPECT_FALSE(invalid.active());
  EXPECT_FALSE(empty.active());
  EXPECT_EQ(loop.makeReadable(-1), 0u);
  EXPECT_TRUE(other.active());
}

TEST(VirtualLoop, ReadWatchMayOutliveItsLoop) {
  ReadWatch outliving;
  {
    VirtualLoop loop;
    outliving = loop.watchReadable(3, [] { ADD_FAILURE() << "ran after its loop was gone"; });
    loop.makeReadable(3); // queued, never run
  }
  // Losing the loop does not by itself turn the handle inactive; stop() does, and it must work
  // without the loop.
  EXPECT_TRUE(outliving.active());
  outliving.stop();
  EXPECT_FALSE(outliving.active());
}

} // namespace
