#include "platform/qt/QtLoop.h"
#include "runtime/Task.h"
#include "runtime/Waiter.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using dialgrove::platform::qt::QtLoop;
using namespace dialgrove::runtime;

namespace {

class QtLoopTest : public ::testing::Test {
protected:
  // Runs the event loop until quit() or a generous safety bound, so a fault cannot hang ctest.
  void exec() {
    QTimer::singleShot(20000, &app, [this] {
      timedOut = true;
      QCoreApplication::quit();
    });
    QCoreApplication::exec();
    ASSERT_FALSE(timedOut) << "the event loop was never told to quit";
  }
  static void quit() { QCoreApplication::quit(); }

  int argc = 1;
  char name[16] = "qtlooptest";
  char *argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  bool timedOut = false;
};

TEST_F(QtLoopTest, PostFromOtherThreadsRunsOnTheLoopThreadInEachThreadsOrder) {
  QtLoop loop;
  const auto mainThread = std::this_thread::get_id();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::vector<int>> seen(kThreads);
  int total = 0;
  bool allOnMain = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        loop.post([&, t, i] {
          allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
          seen[static_cast<std::size_t>(t)].push_back(i);
          if (++total == kThreads * kPerThread) {
            quit();
          }
        });
      }
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  exec();
  EXPECT_TRUE(allOnMain);
  for (const auto &perThread : seen) {
    ASSERT_EQ(perThread.size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) {
      EXPECT_EQ(perThread[static_cast<std::size_t>(i)], i);
    }
  }
}

TEST_F(QtLoopTest, TimersFireInTimeOrderNotEarlyAndCancelledOnesNever) {
  QtLoop loop;
  std::vector<std::string> order;
  std::vector<double> firedAfter;
  const double start = loop.now();
  Timer late = loop.after(0.06, [&] {
    order.push_back("late");
    firedAfter.push_back(loop.now() - start);
    quit();
  });
  Timer early = loop.after(0.02, [&] {
    order.push_back("early");
    firedAfter.push_back(loop.now() - start);
  });
  Timer cancelled = loop.after(0.03, [&] { order.push_back("cancelled"); });
  Timer replaced = loop.after(0.01, [&] { order.push_back("replaced"); });
  replaced = loop.after(0.04, [&] { order.push_back("replacement"); });
  cancelled.cancel();
  cancelled.cancel();
  EXPECT_TRUE(late.pending());
  exec();
  EXPECT_EQ(order, (std::vector<std::string>{"early", "replacement", "late"}));
  ASSERT_EQ(firedAfter.size(), 2u);
  EXPECT_GE(firedAfter[0], 0.02 - 1e-3);
  EXPECT_GE(firedAfter[1], 0.06 - 1e-3);
  EXPECT_FALSE(late.pending());
  late.cancel(); // after it fired
}

TEST_F(QtLoopTest, RepeatingTimerRunsUntilItsCallbackCancelsIt) {
  QtLoop loop;
  int runs = 0;
  Timer repeating;
  repeating = every(loop, 0.005, [&] {
    if (++runs == 3) {
      repeating.cancel();
      loop.after(0.03, quit).detach(); // time for a fourth run that must not come
    }
  });
  exec();
  EXPECT_EQ(runs, 3);
}

TEST_F(QtLoopTest, HandlesMayBeDroppedInsideTheirCallbackAndOutliveTheLoop) {
  Timer outliving;
  {
    QtLoop loop;
    std::optional<Timer> self;
    int fired = 0;
    self.emplace(loop.after(0, [&] {
      ++fired;
      self.reset(); // the handle goes while its own timer is running
      loop.post(quit);
    }));
    outliving = loop.after(3600, [] { ADD_FAILURE() << "fired after its loop was gone"; });
    exec();
    EXPECT_EQ(fired, 1);
  }
  EXPECT_TRUE(outliving.pending());
  outliving.cancel(); // its Qt timer died with the loop
}

TEST_F(QtLoopTest, ExceptionInPostedWorkIsLoggedAndWorkPostedByWorkStillRuns) {
  QtLoop loop;
  std::vector<std::string> order;
  loop.post([] { throw std::runtime_error("boom"); });
  loop.post([&] {
    order.push_back("first");
    loop.post([&] {
      order.push_back("posted by first");
      quit();
    });
  });
  loop.post([&] { order.push_back("second"); });
  exec();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "posted by first"}));
}

TEST_F(QtLoopTest, CoroutinesSleepAndWaitOnTheRealLoop) {
  QtLoop loop;
  TaskScope scope(loop);
  Waiter<int> reply(loop);
  std::vector<std::string> log;
  std::thread worker;
  scope.spawn([](Loop &l, Waiter<int> w, std::vector<std::string> &out) -> Task<void> {
    const double t0 = l.now();
    bool slept = co_await sleep(l, 0.02);
    out.push_back(slept && l.now() - t0 >= 0.02 - 1e-3 ? "slept" : "woke early");
    auto r = co_await w;
    out.push_back("reply " + std::to_string(r.value()));
    QCoreApplication::quit();
  }(loop, reply, log));
  worker = std::thread([&] { loop.post([&] { reply.complete(5); }); });
  exec();
  worker.join();
  EXPECT_EQ(log, (std::vector<std::string>{"slept", "reply 5"}));
}

} // namespace
