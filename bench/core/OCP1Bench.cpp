// Decoding the shared OCP.1 capture (10,000 messages, 13,300 PDUs as a client receives them), so
// that figures compare across implementations on the same bytes. time_per_pdu is CPU time per
// decoded PDU.

#include "core/OCP1Codec.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<std::uint8_t> loadMix() {
  std::ifstream in(DIALGROVE_SHARED_DATA_DIR "/ocp1-mix.bin", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_OCP1DecodeMix(benchmark::State &state) {
  const std::vector<std::uint8_t> wire = loadMix();
  if (wire.empty()) {
    state.SkipWithError("cannot read " DIALGROVE_SHARED_DATA_DIR "/ocp1-mix.bin");
    return;
  }
  std::size_t pdus = 0;
  for (auto _ : state) {
    auto decoded = dialgrove::OCP1::decode(wire);
    pdus = decoded.size();
    benchmark::DoNotOptimize(decoded.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(wire.size()));
  state.counters["pdus"] = static_cast<double>(pdus);
  state.counters["time_per_pdu"] =
      benchmark::Counter(static_cast<double>(pdus), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_OCP1DecodeMix)->Unit(benchmark::kMicrosecond);

void BM_OCP1Command(benchmark::State &state) {
  const std::vector<std::uint8_t> params{0x00, 0x04, 0x00, 0x01};
  std::uint32_t handle = 0;
  for (auto _ : state) {
    auto msg = dialgrove::OCP1::command(++handle, 10002, 4, 2, params);
    benchmark::DoNotOptimize(msg.data());
  }
}
BENCHMARK(BM_OCP1Command);

} // namespace
