// Decoding the OCP.1 capture in tests/data (10,000 messages, 13,300 PDUs as a client receives
// them), so that figures compare across implementations on the same bytes. time_per_pdu is CPU time
// per decoded PDU.

#include "core/OCP1Codec.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

namespace {

// A missing capture ends the run with an error: a benchmark that measured nothing must not pass.
std::vector<std::uint8_t> loadMix() {
  std::ifstream in(DIALGROVE_TEST_DATA_DIR "/ocp1-mix.bin", std::ios::binary);
  std::vector<std::uint8_t> wire{std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>()};
  if (wire.empty()) {
    std::fputs("cannot read " DIALGROVE_TEST_DATA_DIR "/ocp1-mix.bin\n", stderr);
    std::exit(EXIT_FAILURE);
  }
  return wire;
}

// Decodes the whole mix per iteration. With `timeRelease` false, releasing the result is the
// caller's cost and is left out of the timing; with it true it is timed too, as a receive loop
// pays it per message. `copies` of the mix follow one another in the buffer.
template <bool timeRelease>
void decodeMix(benchmark::State &state, std::int64_t copies = 1) {
  const std::vector<std::uint8_t> mix = loadMix();
  std::vector<std::uint8_t> wire;
  for (std::int64_t i = 0; i < copies; ++i)
    wire.insert(wire.end(), mix.begin(), mix.end());
  std::size_t pdus = 0;
  for (auto _ : state) {
    auto decoded = dialgrove::OCP1::decode(wire);
    pdus = decoded.size();
    benchmark::DoNotOptimize(decoded.data());
    benchmark::ClobberMemory();
    if constexpr (!timeRelease) {
      state.PauseTiming();
      decoded = {};
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(wire.size()));
  state.counters["pdus"] = static_cast<double>(pdus);
  state.counters["time_per_pdu"] =
      benchmark::Counter(static_cast<double>(pdus), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_OCP1DecodeMix(benchmark::State &state) {
  decodeMix<false>(state);
}
BENCHMARK(BM_OCP1DecodeMix)->Unit(benchmark::kMicrosecond);

// The mix repeated 1, 10 and 100 times in one buffer (0.4, 4 and 41 MB). The result is reserved
// at the size the messages can hold, so time_per_pdu stays flat from 1 to 10; at 100 the 64 MB
// result lies beyond what the allocator keeps for reuse, and its fresh pages cost the rest.
void BM_OCP1DecodeRepeatedMix(benchmark::State &state) {
  decodeMix<true>(state, state.range(0));
}
BENCHMARK(BM_OCP1DecodeRepeatedMix)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_OCP1DecodeMixAndRelease(benchmark::State &state) {
  decodeMix<true>(state);
}
BENCHMARK(BM_OCP1DecodeMixAndRelease)->Unit(benchmark::kMicrosecond);

// The same traffic one message per call, as the remote link receives it (one OCP.1 message per
// WebSocket message).
void BM_OCP1DecodeMixPerMessage(benchmark::State &state) {
  const std::vector<std::uint8_t> wire = loadMix();
  std::vector<std::span<const std::uint8_t>> messages;
  for (std::size_t pos = 0; pos + 7 <= wire.size();) {
    const std::size_t size = (std::size_t{wire[pos + 3]} << 24) |
                             (std::size_t{wire[pos + 4]} << 16) |
                             (std::size_t{wire[pos + 5]} << 8) | wire[pos + 6];
    if (size + 1 > wire.size() - pos)
      break;
    messages.emplace_back(wire.data() + pos, size + 1);
    pos += size + 1;
  }
  if (messages.empty()) {
    state.SkipWithError("no whole message in " DIALGROVE_TEST_DATA_DIR "/ocp1-mix.bin");
    return;
  }
  std::size_t pdus = 0;
  for (auto _ : state) {
    pdus = 0;
    for (const auto message : messages) {
      auto decoded = dialgrove::OCP1::decode(message);
      pdus += decoded.size();
      benchmark::DoNotOptimize(decoded.data());
    }
  }
  state.counters["messages"] = static_cast<double>(messages.size());
  state.counters["time_per_pdu"] =
      benchmark::Counter(static_cast<double>(pdus), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_OCP1DecodeMixPerMessage)->Unit(benchmark::kMicrosecond);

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
