// The production loop's hot paths: work posted to the Qt event loop, and its timers.
#include "platform/qt/QtLoop.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <cstdint>

using dialgrove::platform::qt::QtLoop;

namespace {

// Qt's event processing needs an application object, so each benchmark calls this before creating
// its QtLoop; later calls return the same one. QCoreApplication keeps referring to argc and argv,
// so they are static too.
QCoreApplication &application() {
  static int argc = 1;
  static char name[] = "qtloopbench";
  static char *argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

void BM_QtLoopPostAndRunEmptyTask(benchmark::State &state) {
  application();
  QtLoop loop;
  for (auto _ : state) {
    loop.post([] {});
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QtLoopPostAndRunEmptyTask);

void BM_QtLoopPostBatchThenRun(benchmark::State &state) {
  application();
  QtLoop loop;
  const auto batch = state.range(0);
  std::int64_t ran = 0;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < batch; ++i) {
      loop.post([&ran] { ++ran; });
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  benchmark::DoNotOptimize(ran);
  // Counts tasks, not rounds: with a batch of 64, 1,000 iterations report 64,000 items.
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_QtLoopPostBatchThenRun)->Arg(64);

void BM_QtLoopTimerScheduleAndCancel(benchmark::State &state) {
  application();
  QtLoop loop;
  std::int64_t n = 0;
  for (auto _ : state) {
    auto timer = loop.after(0.8, [] {});
    timer.cancel();
    // True once in 256 iterations (n = 256, 512, ...), which spreads the cost of draining over the
    // timers and bounds how many deferred deletes pile up between drains.
    if ((++n & 255) == 0) {
      QCoreApplication::processEvents(QEventLoop::AllEvents); // runs the deferred deletes
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QtLoopTimerScheduleAndCancel);

} // namespace
