// Cost of the read that the settings watcher's 2 s poll makes of an unchanged file, compared
// with the last bytes: the idle companion repeats it for as long as it runs.

#include "platform/linux/FileWatch.h"
#include "runtime/VirtualLoop.h"

#include "TempFolder.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_SettingsPollOfAnUnchangedFile(benchmark::State &state) {
  const dialgrove::testing::TempFolder folder;
  const auto file = folder.path() / "settings.xml";
  // About the size of a settings file with two interfaces and every channel named.
  std::string content = "<Settings><Device productId=\"33305\"><Inputs>";
  while (content.size() < 64 * 1024) {
    content += "<MonoEntry inputId=\"128\" customName=\"Channel name\"/>";
  }
  content += "</Inputs></Device></Settings>";
  dialgrove::testing::writeFile(file, content);
  dialgrove::runtime::VirtualLoop loop;
  dialgrove::platform::linux::FileWatch files(loop);
  for (auto _ : state) {
    auto read = files.read(file, 16 * 1024 * 1024);
    benchmark::DoNotOptimize(read.has_value() && *read == content);
  }
}
BENCHMARK(BM_SettingsPollOfAnUnchangedFile)->Unit(benchmark::kMicrosecond);

} // namespace
