// What the virtual MIDI endpoint adds to the inbound knob path: one notification decoded and its
// messages filtered, batched, counted and handed to the MIDI system. The MIDI system here only
// counts words, so the figure is the endpoint's share (the whole inbound path aims at < 20 µs).

#include "companion/AdoptionStore.h"
#include "companion/VirtualMIDIEndpoint.h"
#include "core/BLEMIDIDecoder.h"
#include "runtime/VirtualLoop.h"

#include "CountingMIDISystem.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace dialgrove;

namespace {

using dialgrove::testing::CountingMIDISystem;

class MemoryDefaults final : public platform::UserDefaults {
public:
  std::optional<bool> boolValue(std::string_view) const override { return std::nullopt; }
  std::optional<std::int64_t> integerValue(std::string_view key) const override {
    const auto found = integers_.find(std::string(key));
    return found == integers_.end() ? std::nullopt : std::optional(found->second);
  }
  std::optional<std::string> stringValue(std::string_view) const override { return std::nullopt; }
  WriteResult setBool(std::string_view, bool) override { return {}; }
  WriteResult setInteger(std::string_view key, std::int64_t value) override {
    integers_[std::string(key)] = value;
    return {};
  }
  WriteResult setString(std::string_view, std::string_view) override { return {}; }
  WriteResult remove(std::string_view key) override {
    integers_.erase(std::string(key));
    return {};
  }

private:
  std::map<std::string, std::int64_t> integers_;
};

class FixedHost final : public platform::HostInfo {
public:
  std::string localHostName() const override { return "Bench"; }
};

class DroppingSystemLog final : public platform::SystemLog {
public:
  void log(std::string_view) override {}
};

struct Rig {
  runtime::VirtualLoop loop;
  MemoryDefaults defaults;
  FixedHost host;
  DroppingSystemLog log;
  AdoptionStore store{defaults, host};
  CountingMIDISystem midi;
  VirtualMIDIEndpoint endpoint{loop, store, midi, log};
};

// A knob turn as the puck notifies it: header, timestamp, CC 28 = 64.
void knobPacketDecodedAndSent(benchmark::State &state) {
  Rig rig;
  BLEMIDIDecoder decoder;
  const std::array<std::uint8_t, 5> packet{0x80, 0x80, 0xB0, 0x1C, 0x40};
  for (auto _ : state) {
    const MIDIMessageList messages = decoder.decode(packet);
    rig.endpoint.send(messages);
  }
  benchmark::DoNotOptimize(rig.endpoint.packetCount.get());
}
BENCHMARK(knobPacketDecodedAndSent);

// The endpoint alone, for packets of 1 and 20 messages (20: two batches).
void sendOnly(benchmark::State &state) {
  Rig rig;
  std::vector<MIDIMessage> messages;
  for (std::int64_t i = 0; i < state.range(0); ++i)
    messages.push_back({0xB0, static_cast<std::uint8_t>(i), 64, 3});
  for (auto _ : state)
    rig.endpoint.send(messages);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  benchmark::DoNotOptimize(rig.endpoint.packetCount.get());
}
BENCHMARK(sendOnly)->Arg(1)->Arg(20);

} // namespace
