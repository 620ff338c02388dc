// Decoding the knob's BLE-MIDI traffic and building the host's packets to it.

#include "AllocationCounter.h"
#include "core/BLEMIDIDecoder.h"
#include "core/BLEMIDIHostEncoder.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using dialgrove::BLEMIDIDecoder;
using dialgrove::MIDIMessage;
namespace enc = dialgrove::BLEMIDIHostEncoder;
using Packet = std::vector<std::uint8_t>;

// Typical knob traffic: an even mix of single Control Change packets (5 bytes) and 20-byte packets
// of one CC followed by running status, with and without their own timestamps (7 messages).
std::vector<Packet> knobTraffic() {
  std::vector<Packet> packets;
  for (std::size_t n = 0; n < 512; ++n) {
    const auto v = static_cast<std::uint8_t>(n & 0x3F);
    const auto ts = static_cast<std::uint8_t>(0x80 | (n & 0x3F));
    if (n % 2 == 0) {
      packets.push_back({0x80, ts, 0xB0, enc::playbackLevelCC, v});
    } else {
      packets.push_back({0x80,
                         ts,
                         0xB0,
                         enc::playbackLevelCC,
                         v,
                         ts,
                         0x1C,
                         static_cast<std::uint8_t>(v + 1),
                         0x1C,
                         static_cast<std::uint8_t>(v + 2),
                         ts,
                         0x1C,
                         static_cast<std::uint8_t>(v + 3),
                         0x1C,
                         static_cast<std::uint8_t>(v + 4),
                         ts,
                         0x1C,
                         static_cast<std::uint8_t>(v + 5),
                         0x1C,
                         static_cast<std::uint8_t>(v + 6)});
    }
  }
  return packets;
}

std::size_t totalBytes(const std::vector<Packet> &packets) {
  std::size_t bytes = 0;
  for (const Packet &p : packets)
    bytes += p.size();
  return bytes;
}

void reportAllocations(benchmark::State &state, std::size_t allocations, std::size_t packets,
                       std::size_t messages) {
  state.counters["allocsPerPacket"] =
      static_cast<double>(allocations) / static_cast<double>(packets);
  state.counters["allocsPerMessage"] =
      static_cast<double>(allocations) / static_cast<double>(messages);
}

// Decodes the knob traffic packet by packet with `decodeOne(decoder, packet)`, which returns the
// message count, and reports bytes, messages and allocations.
template <class DecodeOne>
void decodeKnobTraffic(benchmark::State &state, DecodeOne decodeOne) {
  const std::vector<Packet> packets = knobTraffic();
  BLEMIDIDecoder decoder;
  std::size_t messages = 0;
  std::size_t packetCount = 0;
  const std::size_t before = dialgrove::bench::allocationCount();
  for (auto _ : state) {
    for (const Packet &p : packets)
      messages += decodeOne(decoder, p);
    packetCount += packets.size();
  }
  const std::size_t allocations = dialgrove::bench::allocationCount() - before;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(totalBytes(packets)));
  state.SetItemsProcessed(static_cast<std::int64_t>(messages));
  reportAllocations(state, allocations, packetCount, messages);
}

// The returning decode: one list per packet, held inline for the knob's packets.
void BM_DecodeKnobTraffic(benchmark::State &state) {
  decodeKnobTraffic(state, [](BLEMIDIDecoder &decoder, const Packet &p) {
    const dialgrove::MIDIMessageList out = decoder.decode(p);
    benchmark::DoNotOptimize(out.data());
    return out.size();
  });
}
BENCHMARK(BM_DecodeKnobTraffic);

// The appending decode into a reused vector: no allocation once the vector has grown.
void BM_DecodeKnobTrafficIntoReusedVector(benchmark::State &state) {
  std::vector<MIDIMessage> out;
  out.reserve(64);
  decodeKnobTraffic(state, [&out](BLEMIDIDecoder &decoder, const Packet &p) {
    out.clear();
    const std::size_t added = decoder.decode(p, out);
    benchmark::DoNotOptimize(out.data());
    return added;
  });
}
BENCHMARK(BM_DecodeKnobTrafficIntoReusedVector);

// Label and meter SysEx skipped by the decoder, as when host packets are looped back.
void BM_DecodeSysExTraffic(benchmark::State &state) {
  std::vector<Packet> packets;
  for (std::uint8_t n = 0; n < 64; ++n) {
    packets.push_back(enc::setLabelPacket(enc::LabelKind::volumeStrip, n, "Playback 1 & 2"));
    packets.push_back(enc::encodeInputMeter(n, n, static_cast<std::uint8_t>(n + 10), 0));
  }
  BLEMIDIDecoder decoder;
  for (auto _ : state) {
    for (const Packet &p : packets) {
      const dialgrove::MIDIMessageList out = decoder.decode(p);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(totalBytes(packets)));
}
BENCHMARK(BM_DecodeSysExTraffic);

void BM_EncodeControlChange(benchmark::State &state) {
  std::uint8_t value = 0;
  for (auto _ : state) {
    Packet p = enc::controlChangePacket(enc::defaultChannel, enc::playbackLevelCC, value++);
    benchmark::DoNotOptimize(p.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeControlChange);

void BM_EncodeLabel(benchmark::State &state) {
  for (auto _ : state) {
    Packet p = enc::setLabelPacket(enc::LabelKind::analogueInput, 1, "  Caf\xC3\xA9 Vocal Mic 1 ");
    benchmark::DoNotOptimize(p.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeLabel);

// One meter frame: four inputs, level and clip per input, as the 15 Hz meter timer sends.
void BM_EncodeInputMeterFrame(benchmark::State &state) {
  const float amplitudes[4] = {0.02f, 0.3f, 0.97f, 0.0005f};
  for (auto _ : state) {
    for (std::uint8_t ch = 0; ch < 4; ++ch) {
      const float a = amplitudes[ch];
      const std::uint8_t level = enc::meterByte(a);
      const std::uint8_t flags = enc::isClipping(a) ? enc::inputMeterFlagClip : std::uint8_t{0};
      Packet p = enc::encodeInputMeter(ch, level, level, flags);
      benchmark::DoNotOptimize(p.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_EncodeInputMeterFrame);

} // namespace
