#include "runtime/BackgroundRunner.h"
#include "runtime/Lifetime.h"
#include "runtime/Task.h"
#include "runtime/VirtualLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using namespace dialgrove::runtime;

namespace {

// Runs the loop until `done` holds, waiting for other threads' posts; bounded.
template <class Pred>
bool runUntil(VirtualLoop &loop, Pred done) {
  for (int i = 0; i < 5000 && !done(); ++i) {
    if (loop.runUntilIdle() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return done();
}

TEST(BackgroundRunner, InlineRunnerWorksAtOnceButDeliversThroughTheLoop) {
  VirtualLoop loop;
  InlineRunner runner;
  bool worked = false;
  std::optional<int> delivered;
  runner.run(
      loop,
      [&] {
        worked = true;
        return 7;
      },
      [&](int v) { delivered = v; });
  EXPECT_TRUE(worked);
  EXPECT_FALSE(delivered);
  loop.runUntilIdle();
  EXPECT_EQ(delivered, 7);
}

TEST(BackgroundRunner, ThreadRunnerWorksOffTheLoopThreadAndDeliversInOrderOnIt) {
  VirtualLoop loop;
  ThreadRunner runner; // one worker: a serial queue
  const auto loopThread = std::this_thread::get_id();
  std::vector<int> delivered;
  std::atomic<int> offLoop{0};
  for (int i = 0; i < 50; ++i) {
    runner.run(
        loop,
        [&, i] {
          offLoop += std::this_thread::get_id() != loopThread ? 1 : 0;
          return i;
        },
        [&](int v) {
          EXPECT_EQ(std::this_thread::get_id(), loopThread);
          delivered.push_back(v);
        });
  }
  ASSERT_TRUE(runUntil(loop, [&] { return delivered.size() == 50; }));
  EXPECT_EQ(offLoop.load(), 50);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(delivered[static_cast<std::size_t>(i)], i);
  }
}

TEST(BackgroundRunner, WorkExceptionIsRethrownFromTheLoopInPlaceOfDone) {
  VirtualLoop loop;
  InlineRunner runner;
  bool doneCalled = false;
  runner.run(
      loop, []() -> int { throw std::runtime_error("tool missing"); },
      [&](int) { doneCalled = true; });
  EXPECT_THROW(loop.runUntilIdle(), std::runtime_error);
  EXPECT_FALSE(doneCalled);
}

TEST(BackgroundRunner, ResultsForAGoneRunnerOrAGoneOwnerAreDropped) {
  VirtualLoop loop;
  bool delivered = false;
  {
    ThreadRunner runner;
    runner.run(
        loop, [] {}, [&] { delivered = true; });
    for (int i = 0; i < 5000 && !loop.hasPendingWork(); ++i) { // wait without running it
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(loop.hasPendingWork());
  } // the runner goes while its result still waits in the loop
  loop.runUntilIdle();
  EXPECT_FALSE(delivered);

  InlineRunner runner;
  std::optional<LifetimeToken> owner(std::in_place);
  runner.run(
      loop, [] { return 1; }, owner->guard([&](int) { delivered = true; }));
  owner.reset();
  loop.runUntilIdle();
  EXPECT_FALSE(delivered);
}

TEST(BackgroundRunner, CoroutineAwaitsBackgroundWorkAndItsFailure) {
  VirtualLoop loop;
  ThreadRunner runner(2);
  TaskScope scope(loop);
  std::vector<std::string> log;
  scope.spawn([](BackgroundRunner &r, Loop &l, std::vector<std::string> &out) -> Task<void> {
    std::string ssid = co_await inBackground(r, l, [] { return std::string("Studio"); });
    out.push_back(ssid);
    co_await inBackground(r, l, [] {});
    out.push_back("void done");
    try {
      co_await inBackground(r, l, []() -> int { throw std::runtime_error("probe failed"); });
    } catch (const std::runtime_error &e) {
      out.push_back(e.what());
    }
  }(runner, loop, log));
  ASSERT_TRUE(runUntil(loop, [&] { return scope.running() == 0; }));
  EXPECT_EQ(log, (std::vector<std::string>{"Studio", "void done", "probe failed"}));
}

// A component that owns a token is pinned in place: its guards capture `this`.
static_assert(!std::is_move_constructible_v<LifetimeToken>);
static_assert(!std::is_move_assignable_v<LifetimeToken>);
static_assert(!std::is_copy_constructible_v<LifetimeToken>);

TEST(LifetimeToken, GuardsGoDeadWhenTheTokenGoesExpiresOrRenews) {
  int calls = 0;
  auto token = std::make_unique<LifetimeToken>();
  auto before = token->guard([&](int n) { calls += n; });
  before(1);
  token->renew();
  before(10); // handed out before renew(): dead
  auto after = token->guard([&](int n) { calls += n; });
  after(100);
  LifetimeRef ref = token->weak();
  EXPECT_TRUE(ref.alive());
  token->expire();
  EXPECT_FALSE(ref.alive());
  after(1000);
  token->renew();
  EXPECT_FALSE(ref.alive()); // expired references stay dead
  EXPECT_EQ(calls, 101);
}

TEST(LifetimeToken, GuardsAndReferencesMayOutliveTheirTokenAndItsOwner) {
  struct Component {
    std::vector<int> applied;
    LifetimeToken lifetime; // declared last: expires first
    auto applier() {
      return lifetime.guard([this](int v) { applied.push_back(v); });
    }
  };
  auto component = std::make_unique<Component>();
  auto guard = component->applier();
  auto moved = std::move(guard); // guards themselves move and copy freely
  auto copy = moved;
  LifetimeRef ref = component->lifetime.weak();
  moved(1);
  component.reset(); // its memory goes; the guards must not touch it
  moved(2);
  copy(3);
  EXPECT_FALSE(ref.alive());
  EXPECT_FALSE(static_cast<bool>(ref));
}

} // namespace

namespace {

TEST(BackgroundRunner, JobsResultsAndCallbacksMayBeMoveOnly) {
  VirtualLoop loop;
  InlineRunner runner;
  std::vector<int> seen;
  runner.run(
      loop, [owned = std::make_unique<int>(4)] { return std::make_unique<int>(*owned * 10); },
      [&seen, tag = std::make_unique<int>(2)](std::unique_ptr<int> result) {
        seen.push_back(*result + *tag);
      });
  runner.submit([&seen, owned = std::make_unique<int>(7)] { seen.push_back(*owned); });
  TaskScope scope(loop);
  scope.spawn([](BackgroundRunner &r, Loop &l, std::vector<int> &out) -> Task<void> {
    // Named first: GCC 12 destroys a capturing lambda that is a call argument inside a co_await
    // expression twice.
    auto job = [owned = std::make_unique<int>(5)]() mutable { return std::move(owned); };
    auto value = co_await inBackground(r, l, std::move(job));
    out.push_back(*value);
  }(runner, loop, seen));
  loop.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<int>{7, 42, 5}));
}

TEST(BackgroundRunner, ResultOfAWorkerThatOutlivesItsLoopIsDropped) {
  auto loop = std::make_unique<VirtualLoop>();
  ThreadRunner runner;
  std::promise<void> loopGone;
  std::promise<void> workEnded;
  auto owned = std::make_shared<int>(1);
  std::weak_ptr<int> watch = owned;
  bool delivered = false;
  runner.run(
      *loop,
      [gone = loopGone.get_future(), &workEnded]() mutable {
        const bool waited = gone.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        workEnded.set_value();
        return waited;
      },
      [&delivered, owned = std::move(owned)](bool) { delivered = true; });
  loop.reset(); // while the job is still running
  loopGone.set_value();
  auto ended = workEnded.get_future();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The worker drops the result and the callback (and what it owns) once it finds no loop.
  for (int i = 0; i < 20000 && !watch.expired(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(delivered);
}

TEST(Mailbox, PostsWhileTheLoopExistsAndDropsWorkAfterwardsFromAnyThread) {
  auto loop = std::make_unique<VirtualLoop>();
  Mailbox mailbox = loop->mailbox();
  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  std::atomic<int> ran{0};
  std::promise<void> firstAccepted;
  std::thread poster([&, mailbox] {
    // Bounded: stops at the first refusal, or after a generous number of posts that stays under
    // what runUntilIdle() runs at one instant before it calls the work a runaway.
    static_assert(200'000 < VirtualLoop::maxStepsPerInstant);
    for (int i = 0; i < 200'000; ++i) {
      if (!mailbox.post([&ran] { ++ran; })) {
        ++refused;
        return;
      }
      if (++accepted == 1) {
        firstAccepted.set_value();
      }
    }
  });
  ASSERT_EQ(firstAccepted.get_future().wait_for(std::chrono::seconds(20)),
            std::future_status::ready);
  loop->runUntilIdle();
  loop.reset(); // the poster may be in the middle of a post
  poster.join();
  EXPECT_FALSE(mailbox.open());
  EXPECT_FALSE(mailbox.post([] {}));
  EXPECT_LE(ran.load(), accepted.load());
  EXPECT_GT(ran.load(), 0);
  EXPECT_EQ(Mailbox().post([] {}), false);
}

} // namespace
