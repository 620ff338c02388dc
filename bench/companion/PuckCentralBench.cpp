// An inbound knob packet from the puck's notification to the virtual-MIDI hand-over: the fake
// central's delivery through the loop, the decode, the echo guard, lastHostCCSent, onKnobCC and
// the republish call. The target is well under 20 µs per packet.

#include "companion/PuckCentral.h"
#include "platform/fake/BLECentral.h"
#include "platform/fake/HostInfo.h"
#include "platform/fake/SimulatedPuck.h"
#include "platform/fake/SystemLog.h"
#include "platform/fake/UserDefaults.h"
#include "platform/fake/WakeMonitor.h"
#include "runtime/VirtualLoop.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace dialgrove {
namespace {

class CountingRepublisher final : public MIDIRepublisher {
public:
  void send(const MIDIMessageList &messages) override { count += messages.size(); }
  std::size_t count = 0;
};

void BM_KnobPacketToRepublish(benchmark::State &state) {
  runtime::VirtualLoop loop;
  platform::fake::SimulatedPuck::Options options;
  options.identifier = UUID::random();
  platform::fake::SimulatedPuck puck(loop, options);
  platform::fake::BLECentral ble(loop);
  ble.add(puck);
  platform::fake::UserDefaults defaults;
  platform::fake::HostInfo host;
  AdoptionStore store(defaults, host);
  CountingRepublisher midi;
  platform::fake::WakeMonitor wake;
  platform::fake::SystemLog log;
  PuckCentral central(loop, ble, store, midi, wake, log);
  std::uint64_t knobCalls = 0;
  central.onKnobCC = [&](std::uint8_t, std::uint8_t) { ++knobCalls; };
  loop.runUntilIdle();
  if (!central.isMIDILinkReady.get()) {
    state.SkipWithError("the simulated puck did not connect");
    return;
  }
  std::uint8_t value = 0;
  for (auto _ : state) {
    puck.turn(28, value);
    loop.runUntilIdle();
    value = static_cast<std::uint8_t>((value + 1) & 0x7F);
  }
  benchmark::DoNotOptimize(knobCalls);
  if (midi.count != static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("not every packet reached the republisher");
  }
  ble.remove(options.identifier);
}
BENCHMARK(BM_KnobPacketToRepublish);

} // namespace
} // namespace dialgrove
