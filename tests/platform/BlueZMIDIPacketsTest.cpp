#include "platform/linux/BlueZMIDIPackets.h"

#include "core/BLEMIDIDecoder.h"
#include "core/BLEMIDIHostEncoder.h"

#include <alsa/asoundlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

namespace packets = platform::linux::BlueZMIDIPackets;
using Bytes = std::vector<std::uint8_t>;

Bytes sysexOf(const snd_seq_event_t &event) {
  const auto *data = static_cast<const std::uint8_t *>(event.data.ext.ptr);
  return Bytes(data, data + event.data.ext.len);
}

// What the host writes to the knob reaches the plugin's port as the sequencer events of its
// messages: a Control Change, the host status and a label SysEx.
TEST(BlueZMIDIPacketsTest, HostPacketsBecomeTheEventsOfTheirMessages) {
  auto cc = packets::eventsOfHostPacket(BLEMIDIHostEncoder::controlChangePacket(1, 28, 60));
  ASSERT_TRUE(cc);
  ASSERT_EQ(cc->events.size(), 1u);
  EXPECT_EQ(cc->events[0].type, SND_SEQ_EVENT_CONTROLLER);
  EXPECT_EQ(cc->events[0].data.control.channel, 0);
  EXPECT_EQ(cc->events[0].data.control.param, 28u);
  EXPECT_EQ(cc->events[0].data.control.value, 60);

  const Bytes status =
      BLEMIDIHostEncoder::encodeHostStatus(BLEMIDIHostEncoder::HostStatusState::ready, 1);
  auto statusEvents = packets::eventsOfHostPacket(status);
  ASSERT_TRUE(statusEvents);
  ASSERT_EQ(statusEvents->events.size(), 1u);
  EXPECT_EQ(statusEvents->events[0].type, SND_SEQ_EVENT_SYSEX);
  EXPECT_EQ(sysexOf(statusEvents->events[0]), packets::midiBytesOfHostPacket(status));
  EXPECT_EQ(sysexOf(statusEvents->events[0]).front(), 0xF0);
  EXPECT_EQ(sysexOf(statusEvents->events[0]).back(), 0xF7);

  // Two messages in one packet: each SysEx keeps its own bytes.
  Bytes both =
      BLEMIDIHostEncoder::setLabelPacket(BLEMIDIHostEncoder::LabelKind::volumeStrip, 0, "Monitor");
  const Bytes label = packets::midiBytesOfHostPacket(both);
  const Bytes second = BLEMIDIHostEncoder::controlChangePacket(1, 49, 127);
  both.insert(both.end(), second.begin() + 1, second.end()); // header only once
  auto two = packets::eventsOfHostPacket(both);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->events.size(), 2u);
  EXPECT_EQ(two->events[0].type, SND_SEQ_EVENT_SYSEX);
  EXPECT_EQ(sysexOf(two->events[0]), label);
  EXPECT_EQ(two->events[1].type, SND_SEQ_EVENT_CONTROLLER);
  EXPECT_EQ(two->events[1].data.control.param, 49u);

  // The events' SysEx bytes stay valid when the value moves.
  packets::SequencerEvents moved = std::move(*two);
  EXPECT_EQ(sysexOf(moved.events[0]), label);

  // A header alone, or a message cut short, gives no event.
  for (const Bytes &partial : {Bytes{0x80}, Bytes{0x80, 0x80, 0xB0, 0x1C}, Bytes{}}) {
    auto none = packets::eventsOfHostPacket(partial);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->events.empty());
  }
}

// What the knob notifies comes out of the plugin's port as events; each becomes a BLE-MIDI
// packet that the central's decoder reads back as the same message.
TEST(BlueZMIDIPacketsTest, PortEventsBecomePacketsTheDecoderReads) {
  // (ALSA's snd_seq_ev_set_* macros trip the sign-conversion warning: the fields are set here.)
  snd_seq_event_t controller;
  snd_seq_ev_clear(&controller);
  controller.type = SND_SEQ_EVENT_CONTROLLER;
  controller.data.control.channel = 4;
  controller.data.control.param = 28;
  controller.data.control.value = 60;
  snd_seq_event_t note;
  snd_seq_ev_clear(&note);
  note.type = SND_SEQ_EVENT_NOTEON;
  note.data.note.note = 64;
  note.data.note.velocity = 100;
  snd_seq_event_t pitch;
  snd_seq_ev_clear(&pitch);
  pitch.type = SND_SEQ_EVENT_PITCHBEND;
  pitch.data.control.channel = 1;
  pitch.data.control.value = 0;
  std::uint8_t sysexBytes[] = {0xF0, 0x7D, 0x01, 0x02, 0xF7};
  snd_seq_event_t sysex;
  snd_seq_ev_clear(&sysex);
  sysex.type = SND_SEQ_EVENT_SYSEX;
  sysex.flags = static_cast<unsigned char>((sysex.flags & ~SND_SEQ_EVENT_LENGTH_MASK) |
                                           SND_SEQ_EVENT_LENGTH_VARIABLE);
  sysex.data.ext.len = sizeof sysexBytes;
  sysex.data.ext.ptr = sysexBytes;

  EXPECT_EQ(packets::packetOfEvent(controller), (Bytes{0x80, 0x80, 0xB4, 0x1C, 0x3C}));
  EXPECT_EQ(packets::packetOfEvent(note), (Bytes{0x80, 0x80, 0x90, 0x40, 0x64}));
  EXPECT_EQ(packets::packetOfEvent(pitch), (Bytes{0x80, 0x80, 0xE1, 0x00, 0x40}));
  EXPECT_EQ(packets::packetOfEvent(sysex), (Bytes{0x80, 0x80, 0xF0, 0x7D, 0x01, 0x02, 0x80, 0xF7}));

  BLEMIDIDecoder decoder;
  const auto decoded = decoder.decode(packets::packetOfEvent(controller));
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].status, 0xB4);
  EXPECT_EQ(decoded[0].data1, 28);
  EXPECT_EQ(decoded[0].data2, 60);

  // Sequencer bookkeeping is no MIDI: nothing is notified.
  snd_seq_event_t subscribed;
  snd_seq_ev_clear(&subscribed);
  subscribed.type = SND_SEQ_EVENT_PORT_SUBSCRIBED;
  EXPECT_TRUE(packets::packetOfEvent(subscribed).empty());
}

TEST(BlueZMIDIPacketsTest, ThePluginsPortIsFoundByTheDevicesNameThenItsAddress) {
  using Port = packets::SequencerPort;
  const std::vector<Port> ports{
      {14, 0, "Midi Through", "Midi Through Port-0", true, true},
      {128, 0, "DialgroveCompanion", "Zerin TX", true, false},
      {129, 0, "Zerin TX", "Zerin TX Bluetooth", true, false}, // not writable: not the plugin's
      {130, 0, "Zerin TX", "Zerin TX Bluetooth", true, true},
      {131, 0, "00:AA:01:01:00:01", "00:AA:01:01:00:01 Bluetooth", true, true},
      {132, 1, "Zerin TX Pro", "Zerin TX Pro Bluetooth", true, true},
  };
  struct Case {
    const char *what;
    std::optional<std::string> name, address;
    std::optional<int> client;
  };
  const Case cases[] = {
      {"by name", "Zerin TX", "00:AA:01:01:00:01", 130},
      {"by address when the name has no port", "Zerin TX 2", "00:AA:01:01:00:01", 131},
      {"by address without a name", std::nullopt, "00:AA:01:01:00:01", 131},
      {"a longer name is another device", "Zerin TX Pro", std::nullopt, 132},
      {"no client of that name", "Zerin", std::nullopt, std::nullopt},
      {"a client name that is only a prefix", "Zerin T", std::nullopt, std::nullopt},
      {"neither name nor address", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto names = packets::pluginClientNames(c.name, c.address);
    const auto found = packets::findPluginPort(ports, names);
    ASSERT_EQ(found.has_value(), c.client.has_value());
    if (found) {
      EXPECT_EQ(found->client, *c.client);
    }
  }
  EXPECT_EQ(packets::pluginClientNames(std::string(), std::string("00:AA:01:01:00:01")),
            (std::vector<std::string>{"00:AA:01:01:00:01"}));
}

} // namespace
} // namespace dialgrove
