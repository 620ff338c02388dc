// What one diagnostic log call costs the thread that makes it: the system-log hand-over and the
// enqueue. The file work happens on the writer thread; the writer is drained every few hundred
// calls, outside the timing, so the queue never reaches its bound and every call is a real one.

#include "companion/TessalumenDiag.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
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

struct TempFolder {
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "dialgrove-diag-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()))
      path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty())
      fs::remove_all(path, ec);
  }
  fs::path path;
};

void logCall(benchmark::State &state, bool toFile) {
  TempFolder folder;
  if (toFile && folder.path.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  TessalumenDiag::install(
      {toFile ? std::optional(folder.path / "Tessalumen/fc2-sync.log") : std::nullopt,
       std::make_shared<CountingSystemLog>(), nullptr});
  const std::string message = "FC2 update cc=28 value=97 (gain -12.5 dB) forwarded";
  std::size_t calls = 0;
  for (auto _ : state) {
    TessalumenDiag::log(message);
    if (++calls % 512 == 0) {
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
