#include "platform/linux/BlueZMIDIPackets.h"

#include <algorithm>
#include <cstring>

namespace dialgrove::platform::linux::BlueZMIDIPackets {

namespace {

// The longest message carried: a label SysEx is 22 bytes; room for any the knob might send.
constexpr std::size_t maxMessageBytes = 512;

struct MidiEventCoder {
  snd_midi_event_t *coder = nullptr;
  MidiEventCoder() {
    if (snd_midi_event_new(maxMessageBytes, &coder) < 0) {
      coder = nullptr;
    } else {
      snd_midi_event_no_status(coder, 1); // every message with its own status byte
    }
  }
  ~MidiEventCoder() {
    if (coder != nullptr) {
      snd_midi_event_free(coder);
    }
  }
  MidiEventCoder(const MidiEventCoder &) = delete;
  MidiEventCoder &operator=(const MidiEventCoder &) = delete;
};

} // namespace

std::vector<std::uint8_t> midiBytesOfHostPacket(std::span<const std::uint8_t> packet) {
  std::vector<std::uint8_t> bytes;
  // A timestamp is a byte with the high bit set before a status byte; the byte after a
  // timestamp is that status byte, also when it is the F7 that ends a SysEx and another
  // message's timestamp follows it.
  bool afterTimestamp = false;
  for (std::size_t i = 1; i < packet.size(); ++i) {
    const bool isTimestamp = !afterTimestamp && (packet[i] & 0x80) != 0 && i + 1 < packet.size() &&
                             (packet[i + 1] & 0x80) != 0;
    afterTimestamp = isTimestamp;
    if (!isTimestamp) {
      bytes.push_back(packet[i]);
    }
  }
  return bytes;
}

std::vector<std::uint8_t> packetOfMessage(std::span<const std::uint8_t> message) {
  std::vector<std::uint8_t> packet{0x80, 0x80};
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == 0xF7 && i > 0) {
      packet.push_back(0x80);
    }
    packet.push_back(message[i]);
  }
  return packet;
}

std::optional<SequencerEvents> eventsOfHostPacket(std::span<const std::uint8_t> packet) {
  MidiEventCoder encoder;
  if (encoder.coder == nullptr) {
    return std::nullopt;
  }
  SequencerEvents out;
  for (const std::uint8_t byte : midiBytesOfHostPacket(packet)) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    if (snd_midi_event_encode_byte(encoder.coder, byte, &event) != 1) {
      continue; // the message is not complete yet
    }
    if (snd_seq_ev_is_variable(&event)) {
      // The coder's buffer is reused by the next message: the event keeps a copy.
      const auto *data = static_cast<const std::uint8_t *>(event.data.ext.ptr);
      auto &copy = out.sysex.emplace_back(data, data + event.data.ext.len);
      event.data.ext.ptr = copy.data();
    }
    out.events.push_back(event);
  }
  return out;
}

std::vector<std::uint8_t> packetOfEvent(const snd_seq_event_t &event) {
  MidiEventCoder decoder;
  if (decoder.coder == nullptr) {
    return {};
  }
  std::uint8_t bytes[maxMessageBytes];
  const long length = snd_midi_event_decode(decoder.coder, bytes, sizeof bytes, &event);
  if (length <= 0) {
    return {};
  }
  return packetOfMessage(std::span(bytes, static_cast<std::size_t>(length)));
}

std::vector<std::string> pluginClientNames(const std::optional<std::string> &deviceName,
                                           const std::optional<std::string> &address) {
  std::vector<std::string> names;
  if (deviceName && !deviceName->empty()) {
    names.push_back(*deviceName);
  }
  if (address && !address->empty()) {
    names.push_back(*address);
  }
  return names;
}

std::optional<SequencerPort> findPluginPort(std::span<const SequencerPort> ports,
                                            std::span<const std::string> clientNames) {
  for (const std::string &name : clientNames) {
    const auto it = std::find_if(ports.begin(), ports.end(), [&name](const SequencerPort &p) {
      return p.clientName == name && p.portName == name + " Bluetooth" && p.readable && p.writable;
    });
    if (it != ports.end()) {
      return *it;
    }
  }
  return std::nullopt;
}

} // namespace dialgrove::platform::linux::BlueZMIDIPackets
