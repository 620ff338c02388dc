// What one diagnostic log call costs the thread that makes it: the system-log hand-over and the
// enqueue. The file work happens on the writer thread; the writer is drained every few hundred
// calls, outside the timing, so the queue never reaches its bound and every call is a real one.

#include "companion/TessalumenDiag.h"

#include "TempFolder.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

using dialgrove::TessalumenDiag;

namespace {

// Stands for a system log whose own cost is measured elsewhere.
class CountingSystemLog final : public dialgrove::platform::SystemLog {
public:
  void log(std::string_view line) override {
    bytes_.fetch_add(line.size(), std::memory_order_relaxed);
  }

private:
  std::atomic<std::size_t> bytes_{0};
};

void logCall(benchmark::State &state, bool toFile) {
  const dialgrove::testing::TempFolder folder;
  TessalumenDiag::install(
      {toFile ? std::optional(folder.path() / "Tessalumen/fc2-sync.log") : std::nullopt,
       std::make_shared<CountingSystemLog>(), nullptr});
  const std::string message = "FC2 update cc=28 value=97 (gain -12.5 dB) forwarded";
  std::size_t calls = 0;
  for (auto _ : state) {
    TessalumenDiag::log(message);
    if (++calls % 512 == 0) { // far below the pending-bytes bound
      state.PauseTiming();
      TessalumenDiag::flush(std::chrono::seconds(30));
      state.ResumeTiming();
    }
  }
  TessalumenDiag::flush(std::chrono::seconds(30));
  TessalumenDiag::install({});
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_TessalumenDiagLog(benchmark::State &state) {
  logCall(state, true);
}
void BM_TessalumenDiagLogWithoutFile(benchmark::State &state) {
  logCall(state, false);
}

} // namespace

BENCHMARK(BM_TessalumenDiagLog);
BENCHMARK(BM_TessalumenDiagLogWithoutFile);
