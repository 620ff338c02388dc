// Hot paths of the runtime: posting work, timers, change notification and coroutine resumption.
#include "runtime/Published.h"
#include "runtime/Task.h"
#include "runtime/VirtualLoop.h"
#include "runtime/Waiter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace dialgrove::runtime;

namespace {

void BM_PostAndRunEmptyTask(benchmark::State &state) {
  VirtualLoop loop;
  for (auto _ : state) {
    loop.post([] {});
    loop.runUntilIdle();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostAndRunEmptyTask);

void BM_MailboxPostAndRunEmptyTask(benchmark::State &state) {
  // How a worker thread hands back a result: one lock more than Loop::post.
  VirtualLoop loop;
  Mailbox mailbox = loop.mailbox();
  for (auto _ : state) {
    mailbox.post([] {});
    loop.runUntilIdle();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MailboxPostAndRunEmptyTask);

void BM_PostBatchThenRun(benchmark::State &state) {
  VirtualLoop loop;
  const auto batch = state.range(0);
  for (auto _ : state) {
    for (std::int64_t i = 0; i < batch; ++i) {
      loop.post([] {});
    }
    loop.runUntilIdle();
  }
  // Scaled by the batch, so the rate is per task and can be set beside BM_PostAndRunEmptyTask;
  // what differs is that one runUntilIdle serves 64 tasks.
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostBatchThenRun)->Arg(64);

void BM_PublishedAssignOneSubscriber(benchmark::State &state) {
  Published<int> level;
  int seen = 0;
  Subscription s = level.subscribe([&](const int &v) { seen += v; });
  int v = 0;
  for (auto _ : state) {
    level = ++v;
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishedAssignOneSubscriber);

void BM_PublishedStringAssignWithOwnerChanged(benchmark::State &state) {
  // Declared before `status`, which is constructed with it. Destruction runs in reverse: both
  // subscriptions go first, then `status`, then this signal.
  Signal<> changed;
  Published<std::string> status{changed, "idle"};
  int notified = 0;
  Subscription a = status.subscribe([&](const std::string &) { ++notified; });
  Subscription b = changed.connect([&] { ++notified; });
  const std::string texts[2] = {"Connected", "Searching for the puck"};
  std::size_t i = 0;
  for (auto _ : state) {
    // The index runs 1, 0, 1, 0, so each assignment carries a text different from the one before
    // it.
    status = texts[++i & 1u];
    benchmark::DoNotOptimize(notified);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishedStringAssignWithOwnerChanged);

void BM_TimerScheduleAndFire(benchmark::State &state) {
  VirtualLoop loop;
  int fired = 0;
  for (auto _ : state) {
    Timer t = loop.after(0.3, [&] { ++fired; });
    // Steps virtual time by exactly the timer's delay, so the callback falls due within the same
    // iteration.
    loop.advance(0.3);
  }
  benchmark::DoNotOptimize(fired);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimerScheduleAndFire);

void BM_TimerScheduleAndCancel(benchmark::State &state) {
  // A hold-off re-armed on every knob turn: schedule, cancel, repeat.
  VirtualLoop loop;
  int fired = 0;
  Timer holdOff;
  std::int64_t n = 0;
  for (auto _ : state) {
    // Assigning over `holdOff` drops the timer armed in the previous iteration; that is the cancel
    // being measured, with no explicit call.
    holdOff = loop.after(0.8, [&] { ++fired; });
    // Virtual time moves only here, at n = 1024, 2048 and so on; without it cancelled entries
    // would gather for the whole run. The step of 1.0 also exceeds the 0.8 of the timer just
    // armed, so that one fires.
    if ((++n & 1023) == 0) {
      loop.advance(1.0); // lets cancelled entries fall due and leave the queue
    }
  }
  benchmark::DoNotOptimize(fired);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimerScheduleAndCancel);

// `loop` and `count` are references kept in the coroutine frame across suspensions, so both must
// stay valid for as long as it can be resumed.
Task<void> sleeper(Loop &loop, std::int64_t rounds, std::int64_t &count) {
  for (std::int64_t i = 0; i < rounds; ++i) {
    co_await sleep(loop, 0.3);
    ++count;
  }
}

void BM_CoroutineSleepResume(benchmark::State &state) {
  VirtualLoop loop;
  TaskScope scope(loop);
  std::int64_t count = 0;
  // With INT64_MAX rounds the sleeper outlasts the run, so one coroutine serves all iterations and
  // spawning it stays outside the timed loop.
  scope.spawn(sleeper(loop, INT64_MAX, count));
  for (auto _ : state) {
    loop.advance(0.3);
  }
  benchmark::DoNotOptimize(count);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoroutineSleepResume);

// Takes the waiter by value, so the coroutine frame holds its own copy while the caller completes
// the original. `out` is a reference and must outlive the await.
Task<void> replyWaiter(Waiter<int> reply, int &out) {
  auto r = co_await reply;
  out += r.value();
}

void BM_WaiterSpawnCompleteResume(benchmark::State &state) {
  VirtualLoop loop;
  TaskScope scope(loop);
  int sum = 0;
  for (auto _ : state) {
    // A new waiter per iteration, so the figure covers creating it, spawning the coroutine,
    // completing the reply and resuming.
    Waiter<int> reply(loop);
    scope.spawn(replyWaiter(reply, sum));
    reply.complete(1);
    loop.runUntilIdle();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WaiterSpawnCompleteResume);

} // namespace
