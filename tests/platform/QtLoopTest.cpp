/*
 * Exercises the event loop adapter on a real Qt application: work posted from other threads,
 * one-shot and repeating timers, coroutines, and watches on a readable pipe. Each test sets up its
 * work first and then calls the fixture's exec(), which runs until a callback calls quit().
 * Several tests let a timer, watch or mailbox outlive its loop, since those handles must stay
 * usable afterwards. Callbacks share plain variables with the test body without locks, which holds
 * only because they run on the loop's thread.
 */
#include "platform/qt/QtLoop.h"
#include "runtime/Task.h"
#include "runtime/Waiter.h"

#include "TestApplication.h"

#include <QCoreApplication>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using dialgrove::platform::qt::QtLoop;
using namespace dialgrove::runtime;

namespace {

// Owns the application object, which is built before the test body starts and so outlives every
// loop created there.
class QtLoopTest : public ::testing::Test {
protected:
  // Runs the event loop until quit() or a generous safety bound, so a fault cannot hang ctest.
  void exec() {
    QTimer::singleShot(20000, &app, [this] {
      timedOut = true;
      QCoreApplication::quit();
    });
    QCoreApplication::exec();
    // A failed ASSERT returns only from this helper; the calling test continues with its own
    // checks.
    ASSERT_FALSE(timedOut) << "the event loop was never told to quit";
  }
  static void quit() { QCoreApplication::quit(); }

  dialgrove::testing::TestApplication app{"qtlooptest"};
  bool timedOut = false;
};

TEST_F(QtLoopTest, PostFromOtherThreadsRunsOnTheLoopThreadInEachThreadsOrder) {
  QtLoop loop;
  const auto mainThread = std::this_thread::get_id();
  constexpr int threadCount = 4;
  constexpr int perThread = 200;
  std::vector<std::vector<int>> seen(threadCount);
  // A plain int suffices although four threads post, because the increments themselves happen on
  // the loop thread.
  int total = 0;
  bool allOnMain = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        loop.post([&, t, i] {
          allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
          seen[static_cast<std::size_t>(t)].push_back(i);
          // The last of 4 * 200 = 800 callbacks ends the loop, whichever thread it came from.
          if (++total == threadCount * perThread) {
            quit();
          }
        });
      }
    });
  }
  for (auto &thread : threads) {
    // Joining before exec() means all the work is already queued when the loop starts.
    thread.join();
  }
  exec();
  EXPECT_TRUE(allOnMain);
  for (const auto &fromOne : seen) {
    ASSERT_EQ(fromOne.size(), static_cast<std::size_t>(perThread));
    for (int i = 0; i < perThread; ++i) {
      EXPECT_EQ(fromOne[static_cast<std::size_t>(i)], i);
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
  // Assigning over the handle must cancel the 0.01 second timer it held, so "replaced" may not
  // appear in the order.
  replaced = loop.after(0.04, [&] { order.push_back("replacement"); });
  cancelled.cancel();
  // Cancelling twice must do no harm.
  cancelled.cancel();
  EXPECT_TRUE(late.pending());
  exec();
  // By due time: early at 0.02, replacement at 0.04, late at 0.06.
  EXPECT_EQ(order, (std::vector<std::string>{"early", "replacement", "late"}));
  ASSERT_EQ(firedAfter.size(), 2u);
  // One millisecond of tolerance, so 0.019 seconds still passes. There is no upper limit, as a
  // busy machine may fire late.
  EXPECT_GE(firedAfter[0], 0.02 - 1e-3);
  EXPECT_GE(firedAfter[1], 0.06 - 1e-3);
  EXPECT_FALSE(late.pending());
  late.cancel(); // after it fired
}

TEST_F(QtLoopTest, RepeatingTimerRunsUntilItsCallbackCancelsIt) {
  QtLoop loop;
  int runs = 0;
  // Declared before it is assigned because the callback refers to it in order to cancel itself.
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
    // The callback goes on to use its captured loop after dropping the handle, so the callable has
    // to stay alive until it returns.
    self.emplace(loop.after(0, [&] {
      ++fired;
      self.reset(); // the handle goes while its own timer is running
      loop.post(quit);
    }));
    outliving = loop.after(3600, [] { ADD_FAILURE() << "fired after its loop was gone"; });
    exec();
    EXPECT_EQ(fired, 1);
  }
  // It neither fired nor was cancelled, so it still counts as pending although its loop is gone.
  EXPECT_TRUE(outliving.pending());
  outliving.cancel(); // its Qt timer died with the loop
}

TEST_F(QtLoopTest, ExceptionInPostedWorkIsLoggedAndWorkPostedByWorkStillRuns) {
  QtLoop loop;
  std::vector<std::string> order;
  // Must not keep the work queued behind it from running.
  loop.post([] { throw std::runtime_error("boom"); });
  loop.post([&] {
    order.push_back("first");
    // Queued behind what is already waiting, so "second" runs before it.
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
  // Loop, waiter and log are passed as parameters, not captured: the lambda is a temporary that is
  // gone after this statement, while the coroutine's frame keeps its parameters across each
  // suspension.
  scope.spawn([](Loop &l, Waiter<int> w, std::vector<std::string> &out) -> Task<void> {
    const double t0 = l.now();
    bool slept = co_await sleep(l, 0.02);
    out.push_back(slept && l.now() - t0 >= 0.02 - 1e-3 ? "slept" : "woke early");
    auto r = co_await w;
    out.push_back("reply " + std::to_string(r.value()));
    QCoreApplication::quit();
  }(loop, reply, log));
  // Nothing orders this thread against the 0.02 second sleep, so the reply may be completed before
  // the coroutine waits for it; the expected log is the same either way.
  worker = std::thread([&] { loop.post([&] { reply.complete(5); }); });
  exec();
  worker.join();
  EXPECT_EQ(log, (std::vector<std::string>{"slept", "reply 5"}));
}

// A pipe closed by the fixture, so a failing test leaks no descriptor.
class Pipe {
public:
  Pipe() {
    // Non-blocking, so that drain() ends when the pipe is empty instead of waiting for more.
    if (::pipe2(fds_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
      fds_ = {-1, -1};
    }
  }
  // A copy would close the same descriptors a second time.
  Pipe(const Pipe &) = delete;
  Pipe &operator=(const Pipe &) = delete;
  ~Pipe() {
    for (int fd : fds_) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  bool ok() const { return fds_[0] >= 0; }
  int readEnd() const { return fds_[0]; }
  bool write(char c) const { return ::write(fds_[1], &c, 1) == 1; }
  // Reads what is there; the watch is level-triggered, so a callback must drain.
  std::string drain() const {
    std::string got;
    char buffer[64];
    for (;;) {
      const auto n = ::read(fds_[0], buffer, sizeof buffer);
      // Covers an empty pipe, reported as an error on a non-blocking descriptor, as well as end of
      // file.
      if (n <= 0) {
        return got;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }

private:
  std::array<int, 2> fds_{-1, -1};
};

TEST_F(QtLoopTest, ReadWatchRunsOnTheLoopThreadWhenAPipeIsReadableUntilStopped) {
  QtLoop loop;
  Pipe pipe;
  ASSERT_TRUE(pipe.ok());
  const auto mainThread = std::this_thread::get_id();
  std::string received;
  bool onMain = true;
  ReadWatch watch;
  // The unique_ptr makes this callback move-only, so the watch has to accept callables that cannot
  // be copied and keep them alive between runs.
  watch = loop.watchReadable(pipe.readEnd(), [&, owned = std::make_unique<int>(1)] {
    onMain = onMain && std::this_thread::get_id() == mainThread && *owned == 1;
    received += pipe.drain();
    if (received.size() >= 2) {
      watch.stop(); // from inside its own callback
      // More data must not run the stopped watch; give it a chance to, then quit.
      pipe.write('z');
      loop.after(0.05, quit).detach();
    }
  });
  EXPECT_TRUE(watch.active());
  std::thread writer([&] {
    pipe.write('a');
    // Posted through the mailbox, so b is written on the loop thread while a comes from this one.
    loop.mailbox().post([&] { pipe.write('b'); }); // a second readiness, later
  });
  writer.join();
  exec();
  EXPECT_TRUE(onMain);
  // The z written after stop() would appear here if the stopped watch had run again.
  EXPECT_EQ(received, "ab");
  EXPECT_FALSE(watch.active());
  // A negative descriptor gives an inactive watch.
  EXPECT_FALSE(loop.watchReadable(-1, [] {}).active());
}

TEST_F(QtLoopTest, ReadWatchMayOutliveTheLoop) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok());
  ReadWatch outliving;
  {
    QtLoop loop;
    outliving = loop.watchReadable(pipe.readEnd(), [] { ADD_FAILURE() << "ran without a loop"; });
  }
  // Makes the pipe readable with the loop already gone, so a notifier left behind would run its
  // callback when events are processed.
  pipe.write('x');
  QCoreApplication::processEvents();
  outliving.stop(); // its notifier went with the loop
  EXPECT_FALSE(outliving.active());
}

TEST_F(QtLoopTest, MailboxDropsWorkPostedAfterTheLoopIsGone) {
  auto loop = std::make_unique<QtLoop>();
  // Taken while the loop exists, and kept beyond it.
  Mailbox mailbox = loop->mailbox();
  bool ran = false;
  EXPECT_TRUE(mailbox.post([&] {
    ran = true;
    quit();
  }));
  exec();
  EXPECT_TRUE(ran);
  loop.reset();
  std::promise<bool> accepted;
  std::thread worker([&] { accepted.set_value(mailbox.post([] { ADD_FAILURE(); })); });
  worker.join();
  // Posting to a loop that is gone must be reported as refused, even from another thread.
  EXPECT_FALSE(accepted.get_future().get());
  // Gives work that was kept by mistake a chance to run and fail the test.
  QCoreApplication::processEvents();
}

} // namespace
