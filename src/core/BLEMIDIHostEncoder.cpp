/*
 * Builds outgoing packets as byte vectors that start with the same two bytes, 0x80 0x80. The
 * Control Change is written in one go, while the SysEx packets share a frame: sysexPacket opens
 * it, the caller appends the body, and endSysex closes it, in that order. Body bytes are brought
 * below 0x80 first, because a set high bit inside a SysEx reads as a timestamp or status. The
 * other functions look up names, choose a host status or scale an amplitude, and no state is kept
 * between calls.
 */
#include "core/BLEMIDIHostEncoder.h"

#include "core/UTF8Text.h"

#include <cmath>
#include <cstddef>

namespace dialgrove::BLEMIDIHostEncoder {

namespace {

// Header byte and a zero timestamp: the host never sends real timestamps.
constexpr std::uint8_t packetHeader = 0x80;
constexpr std::uint8_t zeroTimestamp = 0x80;
constexpr std::uint8_t sysexEnd = 0xF7;

struct HostStatusName {
  HostStatusState state;
  std::string_view name;
};
// Read in both directions, by name() and hostStatusStateNamed(). A state without a row here has an
// empty name and cannot be found by its text.
constexpr std::array<HostStatusName, 5> hostStatusNames{{
    {HostStatusState::starting, "starting"},
    {HostStatusState::fc2NotRunning, "fc2NotRunning"},
    {HostStatusState::noInterface, "noInterface"},
    {HostStatusState::fc2ApprovalNeeded, "fc2ApprovalNeeded"},
    {HostStatusState::ready, "ready"},
}};

struct LabelKindName {
  LabelKind kind;
  std::string_view name;
};
constexpr std::array<LabelKindName, 2> labelKindNames{{
    {LabelKind::volumeStrip, "volumeStrip"},
    {LabelKind::analogueInput, "analogueInput"},
}};

std::vector<std::uint8_t> sysexPacket(std::uint8_t command, std::size_t bodySize) {
  std::vector<std::uint8_t> packet;
  // Header and timestamp, prefix, command, body, then the two bytes of endSysex. A host status
  // with its 2 body bytes takes 2 + 4 + 1 + 2 + 2 = 11. bodySize only sets the reservation and is
  // not written to the packet.
  packet.reserve(2 + sysexPrefix.size() + 1 + bodySize + 2);
  packet.push_back(packetHeader);
  packet.push_back(zeroTimestamp);
  packet.insert(packet.end(), sysexPrefix.begin(), sysexPrefix.end());
  packet.push_back(command);
  return packet;
}

// BLE-MIDI puts a timestamp in front of the 0xF7 that ends a SysEx. Must come last, since bytes
// appended afterwards would lie outside the message.
void endSysex(std::vector<std::uint8_t> &packet) {
  packet.push_back(zeroTimestamp);
  packet.push_back(sysexEnd);
}

} // namespace

std::optional<HostStatusState> hostStatusState(std::uint8_t rawValue) {
  // Relies on `ready` being the highest value and on there being no gaps below it; a state added
  // above it has to move this bound.
  if (rawValue > static_cast<std::uint8_t>(HostStatusState::ready))
    return std::nullopt;
  return static_cast<HostStatusState>(rawValue);
}

std::optional<LabelKind> labelKind(std::uint8_t rawValue) {
  if (rawValue > static_cast<std::uint8_t>(LabelKind::analogueInput))
    return std::nullopt;
  return static_cast<LabelKind>(rawValue);
}

std::string_view name(HostStatusState state) {
  for (const auto &entry : hostStatusNames) {
    if (entry.state == state)
      return entry.name;
  }
  return {};
}

std::string_view name(LabelKind kind) {
  for (const auto &entry : labelKindNames) {
    if (entry.kind == kind)
      return entry.name;
  }
  return {};
}

std::optional<HostStatusState> hostStatusStateNamed(std::string_view name) {
  for (const auto &entry : hostStatusNames) {
    if (entry.name == name)
      return entry.state;
  }
  return std::nullopt;
}

std::optional<LabelKind> labelKindNamed(std::string_view name) {
  for (const auto &entry : labelKindNames) {
    if (entry.name == name)
      return entry.kind;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> controlChangePacket(std::uint8_t channel, std::uint8_t cc,
                                              std::uint8_t value) {
  // Channel 10 gives nibble 9 and channel 16 gives 15. Without the comparison, channel 0 would
  // become -1 & 0x0F = 15 and address the last channel.
  const std::uint8_t nibble = channel >= 2 ? static_cast<std::uint8_t>((channel - 1) & 0x0F) : 0;
  return {packetHeader, zeroTimestamp, static_cast<std::uint8_t>(0xB0 | nibble),
          static_cast<std::uint8_t>(cc & 0x7F), static_cast<std::uint8_t>(value & 0x7F)};
}

std::vector<std::uint8_t> setLabelPacket(LabelKind kind, std::uint8_t index,
                                         std::string_view name) {
  return setLabelPacket(rawValue(kind), index, name);
}

std::vector<std::uint8_t> setLabelPacket(std::uint8_t kind, std::uint8_t index,
                                         std::string_view name) {
  // Sanitized before the packet is opened, because the final length sizes the reservation. An
  // empty result still gives a complete packet that carries only kind and index.
  const std::vector<std::uint8_t> label = sanitizeLabel(name);
  std::vector<std::uint8_t> packet = sysexPacket(setLabelCommand, 2 + label.size());
  packet.push_back(static_cast<std::uint8_t>(kind & 0x7F));
  packet.push_back(static_cast<std::uint8_t>(index & 0x7F));
  packet.insert(packet.end(), label.begin(), label.end());
  endSysex(packet);
  return packet;
}

std::vector<std::uint8_t> sanitizeLabel(std::string_view name) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(maxLabelLength);
  std::size_t i = 0;
  // The limit applies before trimming, so leading spaces use up room: two spaces and 16 letters
  // fill up after 14 letters, and 14 remain.
  while (i < name.size() && bytes.size() < static_cast<std::size_t>(maxLabelLength)) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      if (c >= 32 && c <= 126)
        bytes.push_back(c);
      else if (c == 127)
        bytes.push_back('?');
      // below 32: control character, dropped
      ++i;
    } else {
      // One '?' stands for the whole scalar, so a two-byte "é" takes one byte of the label and the
      // index moves on by two.
      bytes.push_back('?');
      i += UTF8Text::decodeAt(name, i).length; // a malformed byte stands alone
    }
  }
  std::size_t begin = 0;
  while (begin < bytes.size() && bytes[begin] == ' ')
    ++begin;
  std::size_t end = bytes.size();
  // The bound at `begin` ends the scan for a label made only of spaces, which comes out empty.
  while (end > begin && bytes[end - 1] == ' ')
    --end;
  return {bytes.begin() + static_cast<std::ptrdiff_t>(begin),
          bytes.begin() + static_cast<std::ptrdiff_t>(end)};
}

std::vector<std::uint8_t> encodeHostStatus(HostStatusState state, std::uint8_t flags) {
  return encodeHostStatus(rawValue(state), flags);
}

std::vector<std::uint8_t> encodeHostStatus(std::uint8_t state, std::uint8_t flags) {
  std::vector<std::uint8_t> packet = sysexPacket(setHostStatusCommand, 2);
  packet.push_back(static_cast<std::uint8_t>(state & 0x7F));
  packet.push_back(static_cast<std::uint8_t>(flags & 0x7F));
  endSysex(packet);
  return packet;
}

// The first matching test wins, so the order is the priority: a missing FC2 hides a missing
// interface, and a synced remote gives `ready` with its flag even when midiOnly is set. Approval
// is asked for only when the server is reachable, not synced and midiOnly is off.
HostStatusDecision decideHostStatus(bool fc2Running, bool scarlettAttached, bool remoteSynced,
                                    bool remoteServerReachable, bool midiOnly) {
  if (!fc2Running)
    return {HostStatusState::fc2NotRunning, 0};
  if (!scarlettAttached)
    return {HostStatusState::noInterface, 0};
  if (remoteSynced)
    return {HostStatusState::ready, hostStatusFlagRemoteSynced};
  if (remoteServerReachable && !midiOnly)
    return {HostStatusState::fc2ApprovalNeeded, 0};
  // Server unreachable, or the user runs the knob as a plain MIDI controller.
  return {HostStatusState::ready, 0};
}

std::vector<std::uint8_t> encodeInputMeter(std::uint8_t channel, std::uint8_t level,
                                           std::uint8_t peak, std::uint8_t flags) {
  std::vector<std::uint8_t> packet = sysexPacket(setInputMeterCommand, 4);
  packet.push_back(static_cast<std::uint8_t>(channel & 0x7F));
  // Clamped where the other fields are masked: 200 & 0x7F would be 72 and show a very loud input
  // as a medium one.
  packet.push_back(level > 127 ? std::uint8_t{127} : level);
  packet.push_back(peak > 127 ? std::uint8_t{127} : peak);
  packet.push_back(static_cast<std::uint8_t>(flags & 0x7F));
  endSysex(packet);
  return packet;
}

std::uint8_t meterByte(float fromLinearAmplitude) {
  const float x = fromLinearAmplitude;
  // 0.001 is -60 dB, the bottom of the scale. Testing here also keeps zero and negative values
  // away from log10, and NaN away from the integer cast; infinity gives 0 too.
  if (!std::isfinite(x) || x <= 0.001f)
    return 0;
  const double dB = 20.0 * std::log10(static_cast<double>(x));
  if (dB <= -60.0)
    return 0;
  if (dB >= 0.0)
    return 127;
  // std::round rounds halves away from zero.
  double scaled = std::round((dB + 60.0) / 60.0 * 127.0);
  if (scaled < 0.0)
    scaled = 0.0;
  if (scaled > 127.0)
    scaled = 127.0;
  return static_cast<std::uint8_t>(scaled);
}

// Decided from the amplitude because the meter byte is too coarse: 0.96 and 0.97 both map to 126,
// but only 0.97 clips.
bool isClipping(float linearPeak) {
  return std::isfinite(linearPeak) && linearPeak >= 0.966f;
}

} // namespace dialgrove::BLEMIDIHostEncoder
