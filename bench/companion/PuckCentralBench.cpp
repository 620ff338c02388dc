// An inbound knob packet from the puck's notification to the virtual MIDI source: the fake
// central's delivery through the loop, the decode, the echo guard, lastHostCCSent, onKnobCC and
// the endpoint's send down to the MIDI system, which only counts. The target is < 20 µs.

#include "companion/PuckCentral.h"
#include "platform/fake/SimulatedPuck.h"

#include "CountingMIDISystem.h"
#include "PuckStack.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace dialgrove {
namespace {

void BM_KnobPacketToVirtualMIDI(benchmark::State &state) {
  platform::fake::SimulatedPuck::Options options;
  options.identifier = UUID::random();
  testing::PuckStack<testing::CountingMIDISystem> stack(options);
  stack.ble.add(stack.puck);
  PuckCentral central(stack.loop, stack.ble, stack.store, stack.midi, stack.wake, stack.log,
                      stack.detector);
  std::uint64_t knobCalls = 0;
  central.onKnobCC = [&](std::uint8_t, std::uint8_t) { ++knobCalls; };
  stack.loop.runUntilIdle();
  if (!central.isMIDILinkReady.get()) {
    state.SkipWithError("the simulated puck did not connect");
    return;
  }
  std::uint8_t value = 0;
  for (auto _ : state) {
    stack.puck.turn(28, value);
    stack.loop.runUntilIdle();
    value = static_cast<std::uint8_t>((value + 1) & 0x7F);
  }
  benchmark::DoNotOptimize(knobCalls);
  if (stack.midiSystem.count != static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("not every packet reached the MIDI system");
  }
  stack.ble.remove(options.identifier);
}
BENCHMARK(BM_KnobPacketToVirtualMIDI);

} // namespace
} // namespace dialgrove
