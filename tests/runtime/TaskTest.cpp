#include "runtime/Task.h"
#include "runtime/VirtualLoop.h"

#include <gtest/gtest.h>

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

Task<int> sumOfTwo(Loop &loop) {
  int a = co_await answerAfter(loop, 1.0, 40);
  int b = co_await answerAfter(loop, 0.5, 2);
  co_return a + b;
}

Task<void> record(Loop &loop, std::vector<std::string> &log, std::string name, double seconds) {
  log.push_back(name + " start");
  co_await sleep(loop, seconds);
  log.push_back(name + " end at " + std::to_string(static_cast<int>(loop.now() * 10)));
}

TEST(Task, NestedTasksPassValuesAndResumeInVirtualTime) {
  VirtualLoop loop;
  TaskScope scope(loop);
  std::optional<int> result;
  scope.spawn([](Loop &l, std::optional<int> &out) -> Task<void> {
    out = co_await sumOfTwo(l);
  }(loop, result));
  EXPECT_EQ(scope.running(), 1u);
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
      co_await make(l);
    } catch (const std::runtime_error &e) {
      out = e.what();
    }
  }(loop, failing, caught));
  loop.advance(1.0);
  EXPECT_EQ(caught, "probe failed");

  scope.spawn([](Loop &l, auto make) -> Task<void> { co_await make(l); }(loop, failing));
  EXPECT_THROW(loop.advance(1.0), std::runtime_error);
  EXPECT_EQ(scope.running(), 0u);
}

TEST(Task, CancelledSleepEndsEarlyFromTheLoopWithFalse) {
  VirtualLoop loop;
  TaskScope scope(loop);
  std::vector<std::string> log;
  scope.spawn([](Loop &l, CancelToken token, std::vector<std::string> &out) -> Task<void> {
    bool slept = co_await sleep(l, 180.0, token);
    out.push_back(std::string(slept ? "slept" : "cancelled") + " at " +
                  std::to_string(static_cast<int>(l.now())));
    // Once cancelled, later sleeps with the same token end at once.
    slept = co_await sleep(l, 5.0, token);
    out.push_back(slept ? "slept again" : "cancelled again");
  }(loop, scope.token(), log));
  loop.advance(10.0);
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
    auto task = [](bool &out) -> Task<void> {
      out = true;
      co_return;
    }(ran);
    EXPECT_TRUE(task.valid());
  }
  EXPECT_FALSE(ran);
}

} // namespace
