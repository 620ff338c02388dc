// Cost of the /proc scan behind "is Focusrite Control 2 running", which the host status repeats
// every 3 s on the loop thread while the knob is connected.

#include "platform/linux/RunningApplications.h"

#include <benchmark/benchmark.h>

#include <cstddef>

namespace {

void BM_RunningApplicationsScan(benchmark::State &state) {
  dialgrove::platform::linux::RunningApplications scan;
  std::size_t found = 0;
  for (auto _ : state) {
    found = scan.list().size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["processes"] = static_cast<double>(found);
}
BENCHMARK(BM_RunningApplicationsScan)->Unit(benchmark::kMicrosecond);

} // namespace
