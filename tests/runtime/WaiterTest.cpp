/*
 * Tests a one-shot result that coroutines co_await, under a virtual clock that the tests move by
 * hand. A test spawns a coroutine in a TaskScope, then settles the Waiter by a value, an error, a
 * time-out or a cancelled token, and runs the loop to let the coroutine go on. The first of these
 * to arrive decides, and later ones change nothing. Handles passed by value share one outcome, so
 * completing the test's copy wakes the coroutine holding another.
 */
#include "runtime/Waiter.h"
#include "runtime/Task.h"
#include "runtime/VirtualLoop.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace dialgrove::runtime;

namespace {

enum class LinkError { refused, timedOut, cancelled };
using Reply = Waiter<std::string, LinkError>;

// The handle is taken by value, so the coroutine frame holds its own. The vector is only
// referenced and must live as long as the coroutine can still resume.
Task<void> awaitInto(Reply reply, std::vector<Reply::Result> &results) {
  results.push_back(co_await reply);
}

TEST(Waiter, ResumesExactlyOnceFromTheLoopAndIgnoresLaterCompletions) {
  VirtualLoop loop;
  TaskScope scope(loop);
  Reply reply(loop);
  std::vector<Reply::Result> results;
  scope.spawn(awaitInto(reply, results));
  EXPECT_TRUE(reply.complete("pong"));
  EXPECT_TRUE(results.empty()); // not inside complete()
  EXPECT_FALSE(reply.complete("late"));
  EXPECT_FALSE(reply.fail(LinkError::refused));
  loop.runUntilIdle();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].value(), "pong");
  // Moving the clock far on would bring out a second resumption that the refused completions had
  // left behind.
  loop.advance(100.0);
  EXPECT_EQ(results.size(), 1u);
  // Awaiting does not take the result out: it can still be read afterwards.
  EXPECT_EQ(reply.result()->value(), "pong");
}

TEST(Waiter, FirstOfCompletionTimeOutAndCancellationDecides) {
  struct Case {
    const char *name;
    double completeAt; // negative: never
    double cancelAt;   // negative: never
    std::optional<LinkError> expectedError;
    double resumedAt;
  };
  // In the second row the time-out at 5 settles the reply, so the value at 6 comes too late and
  // the coroutine resumes at 5 with timedOut.
  const Case cases[] = {
      {"value before time-out", 1.0, -1, std::nullopt, 1.0},
      {"time-out first", 6.0, -1, LinkError::timedOut, 5.0},
      {"cancel first", 4.0, 2.0, LinkError::cancelled, 2.0},
      {"value before cancel", 1.0, 2.0, std::nullopt, 1.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    VirtualLoop loop;
    TaskScope scope(loop);
    CancelSource cancel;
    Reply reply(loop);
    reply.failAfter(5.0, LinkError::timedOut);
    reply.failOn(cancel.token(), LinkError::cancelled);
    std::vector<Reply::Result> results;
    double resumedAt = -1;
    // The lambda captures nothing and gets everything as parameters, because the closure object is
    // gone after this statement while the suspended coroutine lives on. Captures would dangle;
    // parameters are kept in the coroutine frame.
    scope.spawn([](Reply r, std::vector<Reply::Result> &out, Loop &l, double &at) -> Task<void> {
      out.push_back(co_await r);
      at = l.now();
    }(reply, results, loop, resumedAt));
    // Declared outside the ifs so that the timer handles last through advance().
    Timer completeTimer, cancelTimer;
    if (c.completeAt >= 0) {
      completeTimer = loop.after(c.completeAt, [&] { reply.complete("ok"); });
    }
    if (c.cancelAt >= 0) {
      cancelTimer = loop.after(c.cancelAt, [&] { cancel.cancel(); });
    }
    loop.advance(10.0);
    // An ASSERT because results[0] is read next. It leaves the whole test, so a failing row also
    // skips the rows after it.
    ASSERT_EQ(results.size(), 1u);
    if (c.expectedError) {
      ASSERT_FALSE(results[0].has_value());
      EXPECT_EQ(results[0].error(), *c.expectedError);
    } else {
      EXPECT_EQ(results[0].value(), "ok");
    }
    EXPECT_DOUBLE_EQ(resumedAt, c.resumedAt);
  }
}

TEST(Waiter, FinishedWaiterAnswersAtOnceAndEveryAwaiterGetsTheResult) {
  VirtualLoop loop;
  TaskScope scope(loop);
  Reply reply(loop);
  std::vector<Reply::Result> results;
  scope.spawn(awaitInto(reply, results));
  scope.spawn(awaitInto(reply, results));
  reply.fail(LinkError::refused);
  loop.runUntilIdle();
  scope.spawn(awaitInto(reply, results)); // already finished: no suspension
  // The loop has not run since the third spawn, so this count holds only if the coroutine started
  // inside spawn and passed its co_await without suspending.
  ASSERT_EQ(results.size(), 3u);
  for (const auto &r : results) {
    EXPECT_EQ(r.error(), LinkError::refused);
  }
  EXPECT_EQ(scope.running(), 0u);
}

TEST(Waiter, CancelledTokenFailsAtOnceAndAVoidWaiterCompletes) {
  VirtualLoop loop;
  CancelSource cancel;
  cancel.cancel();
  Waiter<int> early(loop);
  early.failOn(cancel.token(), WaitError::cancelled);
  // The token was cancelled before failOn, and the waiter is done without any turn of the loop.
  ASSERT_TRUE(early.done());
  EXPECT_EQ(early.result()->error(), WaitError::cancelled);
  EXPECT_EQ(describe(WaitError::timedOut), "timed out");

  TaskScope scope(loop);
  Waiter<void> ready(loop);
  bool resumed = false;
  scope.spawn([](Waiter<void> w, bool &out) -> Task<void> {
    auto r = co_await w;
    out = r.has_value();
  }(ready, resumed));
  EXPECT_TRUE(ready.complete());
  EXPECT_FALSE(ready.complete());
  loop.runUntilIdle();
  EXPECT_TRUE(resumed);
}

TEST(Waiter, CoroutineDestroyedWhileWaitingIsNotResumed) {
  VirtualLoop loop;
  Reply reply(loop);
  std::vector<Reply::Result> results;
  reply.failAfter(5.0, LinkError::timedOut);
  {
    TaskScope scope(loop);
    scope.spawn(awaitInto(reply, results));
    reply.complete("posted but not yet run"); // the resumption is queued on the loop
  }
  // Runs past both the queued resumption and the time-out at 5; neither may touch the coroutine
  // frame that went with its scope.
  loop.advance(10.0);
  EXPECT_TRUE(results.empty());

  // Destroyed before completion: the later completion finds nobody waiting.
  Reply second(loop);
  {
    TaskScope scope(loop);
    scope.spawn(awaitInto(second, results));
  }
  EXPECT_TRUE(second.complete("nobody listens"));
  loop.runUntilIdle();
  EXPECT_TRUE(results.empty());
}

TEST(Waiter, TimeOutDoesNotKeepAnAbandonedWaiterAlive) {
  VirtualLoop loop;
  // The optional lets the test destroy its sole handle while the loop lives on.
  std::optional<Reply> reply(std::in_place, loop);
  reply->failAfter(5.0, LinkError::timedOut);
  reply.reset();
  EXPECT_EQ(loop.pendingTimers(), 0u); // its time-out went with it
  loop.advance(10.0);
}

} // namespace

namespace {

enum class RequestError { timedOut, disconnected, cancelled };

// One request of a link: the answer, its time-out, the link going down or the task being
// cancelled, whichever comes first.
Task<void> request(Loop &loop, Waiter<std::string, RequestError> reply, CancelToken disconnect,
                   std::vector<std::string> &log) {
  reply.failAfter(5.0, RequestError::timedOut);
  // Watches the task's own token, so task.cancel() arrives here as an error of the reply and the
  // coroutine still runs on to write its log line.
  reply.failOn(co_await currentToken(), RequestError::cancelled);
  reply.failOn(disconnect, RequestError::disconnected); // adds to the watch above
  auto r = co_await reply;
  // The cast drops the fraction, so 5.0 is logged as " at 5"; the times in the cases are whole
  // numbers for that reason.
  const std::string at = " at " + std::to_string(static_cast<int>(loop.now()));
  if (r) {
    log.push_back("answer " + r.value() + at);
    co_return;
  }
  switch (r.error()) {
  case RequestError::timedOut:
    log.push_back("timed out" + at);
    co_return;
  case RequestError::disconnected:
    log.push_back("disconnected" + at);
    co_return;
  case RequestError::cancelled:
    log.push_back("cancelled" + at);
    co_return;
  }
}

TEST(Waiter, AnswerOrTimeOutOrDisconnectOrCancelWhicheverComesFirst) {
  struct Case {
    const char *name;
    double answerAt, disconnectAt, cancelAt; // negative: never
    const char *expected;
  };
  // In the last row the link still goes down at 6, after the request has logged its time-out at 5.
  // Comparing the whole log shows that no second line follows.
  const Case cases[] = {
      {"answer", 1.0, 2.0, 3.0, "answer pong at 1"},
      {"time-out", -1, -1, -1, "timed out at 5"},
      {"disconnect", 4.0, 2.0, 3.0, "disconnected at 2"},
      {"cancel", 4.0, 3.0, 1.0, "cancelled at 1"},
      {"disconnect after time-out", -1, 6.0, -1, "timed out at 5"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    VirtualLoop loop;
    TaskScope scope(loop);
    CancelSource link;
    Waiter<std::string, RequestError> reply(loop);
    std::vector<std::string> log;
    TaskHandle task = scope.spawn(request(loop, reply, link.token(), log));
    std::vector<Timer> events;
    if (c.answerAt >= 0) {
      events.push_back(loop.after(c.answerAt, [&] { reply.complete("pong"); }));
    }
    if (c.disconnectAt >= 0) {
      events.push_back(loop.after(c.disconnectAt, [&] { link.cancel(); }));
    }
    if (c.cancelAt >= 0) {
      events.push_back(loop.after(c.cancelAt, [&] { task.cancel(); }));
    }
    loop.advance(10.0);
    EXPECT_EQ(log, (std::vector<std::string>{c.expected}));
    EXPECT_TRUE(task.done());
  }
}

TEST(Waiter, MoveOnlyValueReachesItsOneAwaiterAndTheTimeOutOwnsNothing) {
  VirtualLoop loop;
  TaskScope scope(loop);
  Waiter<std::shared_ptr<int>, WaitError> reply(loop);
  auto value = std::make_shared<int>(3);
  // A weak_ptr sees whether the value is still owned without owning it. The test's own shared_ptr
  // is moved into complete(), so it does not keep the value alive either.
  std::weak_ptr<int> watch = value;
  int got = 0;
  scope.spawn([](Waiter<std::shared_ptr<int>, WaitError> w, int &out) -> Task<void> {
    auto r = co_await w;
    out = *r.value();
  }(reply, got));
  reply.failAfter(1.0, WaitError::timedOut);
  reply.complete(std::move(value));
  loop.runUntilIdle();
  EXPECT_EQ(got, 3);
  EXPECT_EQ(loop.pendingTimers(), 0u);
  EXPECT_FALSE(watch.expired()); // the waiter keeps its result for later awaiters
}

} // namespace
