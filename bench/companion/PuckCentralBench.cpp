// An inbound knob packet from the puck's notification to the virtual MIDI source: the fake
// central's delivery through the loop, the decode, the echo guard, lastHostCCSent, onKnobCC and
// the endpoint's send down to the MIDI system, which only counts. The target is < 20 µs.

#include "companion/PuckCentral.h"
#include "platform/fake/AudioDevices.h"
#include "platform/fake/BLECentral.h"
#include "platform/fake/HostInfo.h"
#include "platform/fake/SimulatedPuck.h"
#include "platform/fake/SystemLog.h"
#include "platform/fake/USBDevices.h"
#include "platform/fake/UserDefaults.h"
#include "platform/fake/WakeMonitor.h"
#include "runtime/VirtualLoop.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace dialgrove {
namespace {

// Stands for a MIDI system whose own cost is not this path's: it counts what it is handed.
class CountingMIDISystem final : public platform::MIDISystem {
public:
  Expected<void, platform::MIDISystemError> createClient(std::string_view) override { return {}; }
  Expected<void, platform::MIDISystemError> createSource(std::string_view) override { return {}; }
  platform::MIDIUniqueIDResult setSourceUniqueID(std::int32_t) override {
    return platform::MIDIUniqueIDResult::set;
  }
  void setSourceMaker(std::string_view, std::string_view) override {}
  std::optional<std::int32_t> sourceUniqueID() const override { return std::nullopt; }
  Expected<void, platform::MIDISystemError> send(std::span<const std::uint32_t> words) override {
    count += words.size();
    return {};
  }
  std::vector<platform::MIDISource> sources() const override { return {}; }
  runtime::Subscription onSetupChanged(std::function<void()>) override { return {}; }

  std::size_t count = 0;
};

void BM_KnobPacketToVirtualMIDI(benchmark::State &state) {
  runtime::VirtualLoop loop;
  platform::fake::SimulatedPuck::Options options;
  options.identifier = UUID::random();
  platform::fake::SimulatedPuck puck(loop, options);
  platform::fake::BLECentral ble(loop);
  ble.add(puck);
  platform::fake::UserDefaults defaults;
  platform::fake::HostInfo host;
  AdoptionStore store(defaults, host);
  platform::fake::SystemLog log;
  CountingMIDISystem midiSystem;
  VirtualMIDIEndpoint midi(loop, store, midiSystem, log);
  platform::fake::WakeMonitor wake;
  platform::fake::USBDevices usb;
  platform::fake::AudioDevices audio;
  ScarlettUSBDetector detector(loop, usb, audio, log);
  PuckCentral central(loop, ble, store, midi, wake, log, detector);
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
  if (midiSystem.count != static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("not every packet reached the MIDI system");
  }
  ble.remove(options.identifier);
}
BENCHMARK(BM_KnobPacketToVirtualMIDI);

} // namespace
} // namespace dialgrove
