// The tap block on the audio thread: 18 interleaved channels of 512 frames per cycle. The target
// is 2 ns per sample or less; items are samples, so the report's time per item is that figure.

#include "companion/MeterBuffer.h"
#include "companion/ScarlettInputMeter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <span>
#include <vector>

namespace dialgrove {
namespace {

void BM_TapBlock18x512(benchmark::State &state) {
  constexpr unsigned channels = 18;
  constexpr std::size_t frames = 512;
  std::vector<float> samples(channels * frames);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.5F * std::sin(static_cast<float>(i) * 0.01F);
  }
  const platform::AudioInputBuffer buffer{samples.data(), samples.size(), channels};
  MeterBuffer meter;
  for (auto _ : state) {
    ScarlettInputMeter::tap(meter, static_cast<int>(channels), std::span(&buffer, 1));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
}
BENCHMARK(BM_TapBlock18x512);

} // namespace
} // namespace dialgrove
