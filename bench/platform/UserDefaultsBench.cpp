// Cost of the JSON-file user defaults: a read when the file has not changed (one stat)
// and a persisted write (lock, re-read, atomic replace with two fsyncs).

#include "platform/linux/UserDefaults.h"

#include "TempFolder.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using dialgrove::testing::TempFolder;

void fill(dialgrove::platform::linux::UserDefaults &defaults) {
  for (int i = 0; i < 20; ++i) {
    (void)defaults.setString("com.halvorsine.bench.key" + std::to_string(i), "value");
  }
  (void)defaults.setBool("com.halvorsine.tessalumen.fc2.midiOnly", false);
}

void BM_UserDefaultsReadUnchangedFile(benchmark::State &state) {
  const TempFolder folder;
  dialgrove::platform::linux::UserDefaults defaults(folder.path() / "DialgroveCompanion.json");
  fill(defaults);
  for (auto _ : state) {
    benchmark::DoNotOptimize(defaults.boolValue("com.halvorsine.tessalumen.fc2.midiOnly"));
  }
}
BENCHMARK(BM_UserDefaultsReadUnchangedFile);

void BM_UserDefaultsPersistedWrite(benchmark::State &state) {
  const TempFolder folder;
  dialgrove::platform::linux::UserDefaults defaults(folder.path() / "DialgroveCompanion.json");
  fill(defaults);
  std::int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        defaults.setInteger("com.halvorsine.dialgrove.virtualMIDIUniqueID", ++n));
  }
}
BENCHMARK(BM_UserDefaultsPersistedWrite)->Unit(benchmark::kMicrosecond);

} // namespace
