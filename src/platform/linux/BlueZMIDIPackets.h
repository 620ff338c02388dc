#pragma once
// What BlueZ's MIDI plugin and a BLE-MIDI characteristic carry, turned into each other without a
// sequencer: the plugin's port passes sequencer events, the puck central speaks BLE-MIDI
// packets. BlueZMIDIBridge does the sequencer calls around these.

#include <alsa/asoundlib.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dialgrove::platform::linux::BlueZMIDIPackets {

// The MIDI bytes of a packet the host built (a timestamp before each status byte, no running
// status): the header and the timestamps dropped.
std::vector<std::uint8_t> midiBytesOfHostPacket(std::span<const std::uint8_t> packet);
// One BLE-MIDI packet holding the MIDI bytes of one message (a SysEx ends with its own
// timestamp before F7), timestamps 0.
std::vector<std::uint8_t> packetOfMessage(std::span<const std::uint8_t> message);

// The sequencer events of a packet the host built, without source or destination. A SysEx
// event points into `sysex`, which lives as long as the value.
struct SequencerEvents {
  std::vector<snd_seq_event_t> events;
  std::deque<std::vector<std::uint8_t>> sysex;
  SequencerEvents() = default;
  SequencerEvents(SequencerEvents &&) = default;
  SequencerEvents &operator=(SequencerEvents &&) = default;
  SequencerEvents(const SequencerEvents &) = delete;
  SequencerEvents &operator=(const SequencerEvents &) = delete;
};
// Absent when ALSA's MIDI coder cannot be made.
std::optional<SequencerEvents> eventsOfHostPacket(std::span<const std::uint8_t> packet);
// The BLE-MIDI packet of one event from the plugin's port; empty for an event that is no MIDI
// message (a subscription notice, a port exit).
std::vector<std::uint8_t> packetOfEvent(const snd_seq_event_t &event);

// One port of the sequencer as listed by its clients.
struct SequencerPort {
  int client = 0;
  int port = 0;
  std::string clientName;
  std::string portName;
  bool readable = false; // others may read from it and subscribe to it
  bool writable = false; // others may write to it
};
// The names the plugin gives a device's client, in the order they are tried: the device's name,
// then its address as BlueZ writes it ("00:AA:01:01:00:01").
std::vector<std::string> pluginClientNames(const std::optional<std::string> &deviceName,
                                           const std::optional<std::string> &address);
// The plugin's port of a device with one of these client names: "<client name> Bluetooth",
// readable and writable; the first name that has one wins.
std::optional<SequencerPort> findPluginPort(std::span<const SequencerPort> ports,
                                            std::span<const std::string> clientNames);

} // namespace dialgrove::platform::linux::BlueZMIDIPackets
