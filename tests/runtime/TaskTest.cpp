/*
 * Runs coroutine tasks on a loop whose clock moves when the code advances it, so suspensions,
 * results and cancellations happen at exact times. A scope starts a task at once, up to its first
 * suspension, and owns it from then on; sleeps hand control back to the loop, which resumes the
 * task when the time comes. Cancelling fires a token, and the sleeping task wakes later from the
 * loop with false instead of being resumed inside the cancelling call. Destroying the scope
 * destroys its suspended tasks with their locals. Loops are declared before the scopes that use
 * them, so they outlive the tasks.
 */
#include "runtime/Task.h"
#include "runtime/VirtualLoop.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace dialgrove::runtime;

namespace {

Task<int> answerAfter(Loop &loop, double seconds, int value) {
  co_await sleep(loop, seconds);
  co_return value;
}

// The second sleep starts after the first has returned, so the delays add up: 1.0 + 0.5 = 1.5 s
// until 40 + 2 is returned.
Task<int> sumOfTwo(Loop &loop) {
  int a = co_await answerAfter(loop, 1.0, 40);
  int b = co_await answerAfter(loop, 0.5, 2);
  co_return a + b;
}

// `name` is taken by value so that the coroutine frame owns it across the sleep; `loop` and `log`
// are references and must outlive the task. End times are logged in tenths of a second, so 1.0 s
// reads 10.
Task<void> record(Loop &loop, std::vector<std::string> &log, std::string name, double seconds) {
  log.push_back(name + " start");
  co_await sleep(loop, seconds);
  log.push_back(name + " end at " + std::to_string(static_cast<int>(loop.now() * 10)));
}

TEST(Task, NestedTasksPassValuesAndResumeInVirtualTime) {
  VirtualLoop loop;
  TaskScope scope(loop);
  std::optional<int> result;
  // The lambda captures nothing and gets its data as arguments. Parameters are stored in the
  // coroutine frame, but captures live in the closure, a temporary that is gone by the time the
  // task resumes.
  scope.spawn([](Loop &l, std::optional<int> &out) -> Task<void> {
    out = co_await sumOfTwo(l);
  }(loop, result));
  EXPECT_EQ(scope.running(), 1u);
  // 1.4 s is past the first sleep but short of the 1.5 s total, so there is no result yet; the
  // next 0.1 s completes it.
  loop.advance(1.4);
  EXPECT_FALSE(result);
  loop.advance(0.1);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(scope.running(), 0u);
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(Task, SpawnRunsUntilTheFirstSuspensionAndTasksInterleave) {
  VirtualLoop loop;
  TaskScope scope(loop);
  std::vector<std::string> log;
  scope.spawn(record(loop, log, "a", 2.0));
  scope.spawn(record(loop, log, "b", 1.0));
  // Both start lines are present before the loop has run, because spawn() executes each body up to
  // its first sleep.
  EXPECT_EQ(log, (std::vector<std::string>{"a start", "b start"}));
  loop.advance(5.0);
  EXPECT_EQ(log, (std::vector<std::string>{"a start", "b start", "b end at 10", "a end at 20"}));
}

TEST(Task, ExceptionsReachTheAwaitingTaskAndFromASpawnedTaskTheLoop) {
  VirtualLoop loop;
  TaskScope scope(loop);
  auto failing = [](Loop &l) -> Task<int> {
    co_await sleep(l, 1.0);
    throw std::runtime_error("probe failed");
  };
  std::string caught;
  scope.spawn([](Loop &l, auto make, std::string &out) -> Task<void> {
    try {
      // The exception thrown after the nested sleep surfaces at this co_await, so an ordinary try
      // block around it can handle it.
      co_await make(l);
    } catch (const std::runtime_error &e) {
      out = e.what();
    }
  }(loop, failing, caught));
  loop.advance(1.0);
  EXPECT_EQ(caught, "probe failed");

  scope.spawn([](Loop &l, auto make) -> Task<void> { co_await make(l); }(loop, failing));
  // With no handler in the spawned task, the exception leaves through the loop call that resumed
  // it. The failed task still counts as finished, so the scope is left with none running.
  EXPECT_THROW(loop.advance(1.0), std::runtime_error);
  EXPECT_EQ(scope.running(), 0u);
}

TEST(Task, CancelledSleepEndsEarlyFromTheLoopWithFalse) {
  VirtualLoop loop;
  TaskScope scope(loop);
  std::vector<std::string> log;
  scope.spawn([](Loop &l, CancelToken token, std::vector<std::string> &out) -> Task<void> {
    // The result tells the two endings apart: true after the full delay, false when the token
    // fired first. Here the 180 s sleep ends at 10 s.
    bool slept = co_await sleep(l, 180.0, token);
    out.push_back(std::string(slept ? "slept" : "cancelled") + " at " +
                  std::to_string(static_cast<int>(l.now())));
    // Once cancelled, later sleeps with the same token end at once.
    slept = co_await sleep(l, 5.0, token);
    out.push_back(slept ? "slept again" : "cancelled again");
  }(loop, scope.token(), log));
  loop.advance(10.0);
  // Fires the token handed out by scope.token() above. The task resumes in runUntilIdle(), which
  // does not move the clock, so it logs 10.
  scope.cancelAll();
  EXPECT_TRUE(log.empty()); // not resumed inside cancelAll()
  loop.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"cancelled at 10", "cancelled again"}));
  EXPECT_EQ(loop.pendingTimers(), 0u);

  // A fresh token after cancelAll() lets new work sleep normally.
  bool fullSleep = false;
  scope.spawn([](Loop &l, CancelToken token, bool &out) -> Task<void> {
    out = co_await sleep(l, 1.0, token);
  }(loop, scope.token(), fullSleep));
  loop.advance(1.0);
  EXPECT_TRUE(fullSleep);
}

TEST(Task, DestroyingTheScopeDestroysSuspendedTasksAndNothingResumesThem) {
  VirtualLoop loop;
  auto probe = std::make_shared<int>(0);
  std::weak_ptr<int> watch = probe;
  bool resumed = false;
  CancelSource source;
  {
    TaskScope scope(loop);
    // `held` lives in the coroutine frame, so the weak pointer shows whether the frame still
    // exists.
    scope.spawn([](Loop &l, std::shared_ptr<int> held, CancelToken token, bool &out) -> Task<void> {
      co_await answerAfter(l, 30.0, 1); // suspended inside a nested task
      co_await sleep(l, 1.0, token);
      out = true;
      (void)held;
    }(loop, std::move(probe), source.token(), resumed));
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired()); // the frames and their locals are gone
  EXPECT_EQ(loop.pendingTimers(), 0u);
  // The task was destroyed before it reached the sleep that takes this token, so cancelling must
  // find nothing to resume. Advancing 60 s also passes the 30 s point of the nested sleep.
  source.cancel();
  loop.advance(60.0);
  EXPECT_FALSE(resumed);
}

TEST(Task, SleepOfZeroYieldsToTheLoopOnce) {
  VirtualLoop loop;
  TaskScope scope(loop);
  std::vector<std::string> log;
  scope.spawn([](Loop &l, std::vector<std::string> &out) -> Task<void> {
    out.push_back("before");
    // Even a zero delay suspends. The work posted after spawn() runs before the task continues,
    // and the clock stays at 0.
    co_await sleep(l, 0);
    out.push_back("after");
  }(loop, log));
  loop.post([&] { log.push_back("posted"); });
  loop.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"before", "posted", "after"}));
  EXPECT_EQ(loop.now(), 0.0);
}

TEST(Task, UnstartedTaskIsDestroyedWithoutRunning) {
  bool ran = false;
  {
    // Calling the coroutine creates the task without entering its body; with neither a spawn nor
    // an await, destroying it leaves `ran` false.
    auto task = [](bool &out) -> Task<void> {
      out = true;
      co_return;
    }(ran);
    EXPECT_TRUE(task.valid());
  }
  EXPECT_FALSE(ran);
}

} // namespace

namespace {

// Debounce-style task: waits on its own token, then records what it settled on.
Task<void> settle(Loop &loop, std::vector<std::string> &log, std::string what) {
  // Asks for the token of the task it runs in, so the caller need not pass one and a cancel
  // through the handle reaches the sleep below.
  CancelToken token = co_await currentToken();
  if (!co_await sleep(loop, 0.5, token)) {
    log.push_back(what + " cancelled at " + std::to_string(static_cast<int>(loop.now() * 10)));
    co_return;
  }
  log.push_back(what + " settled at " + std::to_string(static_cast<int>(loop.now() * 10)));
}

TEST(TaskHandle, CancelsItsOwnTaskOnlySoOneTaskPerKeyNeedsNoCancelSource) {
  VirtualLoop loop;
  TaskScope scope(loop);
  std::vector<std::string> log;
  std::map<int, TaskHandle> perControl;
  auto restart = [&](int control, std::string what) {
    // For a new key the map creates an empty handle, and cancelling that does nothing.
    perControl[control].cancel();
    // Overwriting the handle does not kill the old task. It stays in the scope and still logs its
    // cancellation when the loop next runs.
    perControl[control] = scope.spawn(settle(loop, log, std::move(what)));
  };
  restart(29, "29=a");
  restart(50, "50=a");
  loop.advance(0.3);
  restart(29, "29=b"); // supersedes 29=a, leaves 50 alone
  EXPECT_FALSE(perControl[29].done());
  loop.advance(1.0);
  // In tenths of a second: 29=a is cancelled at 3, 50=a settles undisturbed at 5, and 29=b,
  // started at 3, settles 5 later at 8.
  EXPECT_EQ(log, (std::vector<std::string>{"29=a cancelled at 3", "50=a settled at 5",
                                           "29=b settled at 8"}));
  EXPECT_TRUE(perControl[29].done());
  EXPECT_TRUE(perControl[50].done());
  perControl[29].cancel(); // harmless once done
  // A finished task no longer offers a token that could be cancelled.
  EXPECT_FALSE(perControl[29].token().cancellable());
}

TEST(TaskHandle, NestedTasksShareTheirTasksTokenAndCancelAllReachesEveryTask) {
  VirtualLoop loop;
  TaskScope scope(loop);
  std::vector<std::string> log;
  auto nestedSleep = [](Loop &l, std::vector<std::string> &out) -> Task<void> {
    // This runs inside a task awaited by the spawned one and must receive the spawned task's
    // token, or outer.cancel() could not reach the 60 s sleep.
    CancelToken nested = co_await currentToken();
    out.push_back(nested.cancellable() ? "nested has a token" : "nested has none");
    out.push_back(co_await sleep(l, 60.0, nested) ? "nested slept" : "nested cancelled");
  };
  TaskHandle outer =
      scope.spawn([](Loop &l, auto nestedTask, std::vector<std::string> &out) -> Task<void> {
        co_await nestedTask(l, out);
      }(loop, nestedSleep, log));
  TaskHandle first = scope.spawn(settle(loop, log, "first"));
  TaskHandle second = scope.spawn(settle(loop, log, "second"));
  loop.advance(0.1);
  outer.cancel();             // reaches the sleep of the task it awaits, and no other task
  EXPECT_FALSE(outer.done()); // cancelling only fires the token; the task ends from the loop
  loop.runUntilIdle();
  EXPECT_TRUE(outer.done());
  EXPECT_FALSE(first.done());
  // One call covers the tasks still running, although each has a handle and token of its own. Both
  // log 1, because the clock stands at 0.1 s.
  scope.cancelAll();
  loop.runUntilIdle();
  EXPECT_TRUE(first.done());
  EXPECT_TRUE(second.done());
  EXPECT_EQ(log, (std::vector<std::string>{"nested has a token", "nested cancelled",
                                           "first cancelled at 1", "second cancelled at 1"}));

  // Tasks spawned after cancelAll() get live tokens.
  TaskHandle later = scope.spawn(settle(loop, log, "later"));
  EXPECT_TRUE(later.token().cancellable());
  EXPECT_FALSE(later.token().cancelled());
  loop.advance(0.5);
  // Spawned at 0.1 s and settled 0.5 s later, hence 6.
  EXPECT_EQ(log.back(), "later settled at 6");
}

TEST(TaskHandle, DroppingTheHandleDetachesAndAHandleMayOutliveItsScope) {
  VirtualLoop loop;
  std::vector<std::string> log;
  TaskHandle outliving;
  {
    TaskScope scope(loop);
    { (void)scope.spawn(settle(loop, log, "detached")); }
    loop.advance(0.5);
    EXPECT_EQ(log, (std::vector<std::string>{"detached settled at 5"}));
    outliving = scope.spawn(settle(loop, log, "destroyed"));
    EXPECT_FALSE(outliving.done());
  }
  EXPECT_TRUE(outliving.done()); // destroyed with its scope: it will never run again
  // The scope is gone, so the handle must cope without it; the log keeps its single entry.
  outliving.cancel();
  loop.advance(1.0);
  EXPECT_EQ(log.size(), 1u);
  // An empty handle counts as done, so callers can test a handle without first checking that it
  // was ever set.
  EXPECT_TRUE(TaskHandle().done());
}

TEST(Task, TaskMayCancelItselfAndTheCancellationArrivesFromTheLoop) {
  VirtualLoop loop;
  TaskScope scope(loop);
  TaskHandle self;
  std::vector<std::string> log;
  self = scope.spawn([](Loop &l, TaskHandle &me, std::vector<std::string> &out) -> Task<void> {
    // Suspends first so that spawn() can return and `self` be assigned. Without it, `me` would
    // still be the empty handle when cancel() is called.
    co_await sleep(l, 0);
    me.cancel();
    out.push_back(me.done() ? "done inside cancel" : "still running");
    // The token has already fired, so the 10 s sleep returns false without the clock moving.
    out.push_back(co_await sleep(l, 10.0, co_await currentToken()) ? "slept" : "cancelled");
  }(loop, self, log));
  loop.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"still running", "cancelled"}));
  EXPECT_TRUE(self.done());
  EXPECT_EQ(loop.now(), 0.0);
}

#ifndef NDEBUG
TEST(TaskScopeDeathTest, DestroyingTheScopeFromItsOwnTaskIsCaught) {
  // This style re-runs the test binary for the death check instead of continuing in a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        VirtualLoop loop;
        auto scope = std::make_unique<TaskScope>(loop);
        scope->spawn([](Loop &l, std::unique_ptr<TaskScope> &owner) -> Task<void> {
          co_await sleep(l, 1.0);
          // Runs when the loop resumes the task at 1.0 s, so the scope would be destroying the
          // very frame that is executing.
          owner.reset();
        }(loop, scope));
        loop.advance(1.0);
      },
      "TaskScope destroyed from inside one of its own tasks");
}
#endif

TEST(TaskScope, ATaskMayDestroyAnotherScope) {
  VirtualLoop loop;
  TaskScope outer(loop);
  auto inner = std::make_unique<TaskScope>(loop);
  bool innerResumed = false;
  inner->spawn([](Loop &l, bool &out) -> Task<void> {
    co_await sleep(l, 5.0);
    out = true;
  }(loop, innerResumed));
  outer.spawn([](Loop &l, std::unique_ptr<TaskScope> &other) -> Task<void> {
    co_await sleep(l, 1.0);
    // Allowed because the running task belongs to `outer`. The inner task goes while suspended,
    // and its wake-up due at 5 s does not happen although the loop advances to 10.
    other.reset();
  }(loop, inner));
  loop.advance(10.0);
  EXPECT_EQ(inner, nullptr);
  EXPECT_FALSE(innerResumed);
}

} // namespace
