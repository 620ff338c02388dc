#pragma once
// Everything the host writes to the puck's BLE-MIDI I/O characteristic: Control Changes that move
// the knob's displayed value and the three manufacturer SysEx commands (label, host status, input
// meter). Each packet function returns one complete BLE-MIDI packet, written as one characteristic
// value. None of them fails: out-of-range fields are masked or clamped.
//
// The CC numbers are also what the knob sends towards the host, so the echo guard and the sync
// coordinator use the same constants.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace dialgrove::BLEMIDIHostEncoder {

// One-based MIDI channel of every CC exchanged with the puck.
inline constexpr std::uint8_t defaultChannel = 1;

inline constexpr std::uint8_t playbackLevelCC = 28;
inline constexpr std::uint8_t playbackMuteCC = 49;
inline constexpr std::uint8_t dimCC = 87;
inline constexpr std::uint8_t analogue1LevelCC = 20;
inline constexpr std::uint8_t analogue2LevelCC = 21;

// The knob may also send these for the playback level, playback mute and dim; the host never does.
inline constexpr std::uint8_t playbackLevelAlternateCC = 29;
inline constexpr std::uint8_t playbackMuteAlternateCC = 50;
inline constexpr std::uint8_t dimAlternateCC = 81;

// The number of the control a knob CC stands for: an alternate folds to its control's number
// (29 to 28, 50 to 49, 81 to 87); every other number is its own control. The echo guard and the
// feedback gate both group CCs by it.
constexpr std::uint8_t controlCC(std::uint8_t cc) {
  switch (cc) {
  case playbackLevelAlternateCC:
    return playbackLevelCC;
  case playbackMuteAlternateCC:
    return playbackMuteCC;
  case dimAlternateCC:
    return dimCC;
  default:
    return cc;
  }
}

// SysEx start, manufacturer id 0x7D (non-commercial use) and the two-byte device tag.
inline constexpr std::array<std::uint8_t, 4> sysexPrefix{0xF0, 0x7D, 0x3D, 0x7A};

inline constexpr std::uint8_t setLabelCommand = 1;
inline constexpr std::uint8_t setHostStatusCommand = 2;
inline constexpr std::uint8_t setInputMeterCommand = 3;

// Bit in the input-meter flags byte: the input clipped.
inline constexpr std::uint8_t inputMeterFlagClip = 1;
// Bit in the host-status flags byte: the remote link to Focusrite Control 2 is synced.
inline constexpr std::uint8_t hostStatusFlagRemoteSynced = 1;

// Most label bytes sent.
inline constexpr int maxLabelLength = 16;

enum class HostStatusState : std::uint8_t {
  starting = 0,
  fc2NotRunning = 1,
  noInterface = 2,
  fc2ApprovalNeeded = 3,
  ready = 4,
};

enum class LabelKind : std::uint8_t {
  volumeStrip = 0,
  analogueInput = 1,
};

// Construction from a raw value; an unknown raw value gives nullopt.
std::optional<HostStatusState> hostStatusState(std::uint8_t rawValue);
std::optional<LabelKind> labelKind(std::uint8_t rawValue);

constexpr std::uint8_t rawValue(HostStatusState state) {
  return static_cast<std::uint8_t>(state);
}
constexpr std::uint8_t rawValue(LabelKind kind) {
  return static_cast<std::uint8_t>(kind);
}

// Case names ("ready", "analogueInput") and back; an unknown name gives nullopt.
std::string_view name(HostStatusState state);
std::string_view name(LabelKind kind);
std::optional<HostStatusState> hostStatusStateNamed(std::string_view name);
std::optional<LabelKind> labelKindNamed(std::string_view name);

struct HostStatusDecision {
  HostStatusState state = HostStatusState::starting;
  std::uint8_t flags = 0;
  friend bool operator==(const HostStatusDecision &, const HostStatusDecision &) = default;
};

// Channel is one-based: 0 and 1 both give status 0xB0, 17 wraps back to 0xB0.
std::vector<std::uint8_t> controlChangePacket(std::uint8_t channel, std::uint8_t cc,
                                              std::uint8_t value);

std::vector<std::uint8_t> setLabelPacket(LabelKind kind, std::uint8_t index, std::string_view name);
std::vector<std::uint8_t> setLabelPacket(std::uint8_t kind, std::uint8_t index,
                                         std::string_view name);

// Printable ASCII kept, other scalars become '?', control characters dropped; at most
// maxLabelLength bytes, then leading and trailing spaces trimmed. Invalid UTF-8 bytes count as one
// non-ASCII scalar each.
std::vector<std::uint8_t> sanitizeLabel(std::string_view name);

std::vector<std::uint8_t> encodeHostStatus(HostStatusState state, std::uint8_t flags);
std::vector<std::uint8_t> encodeHostStatus(std::uint8_t state, std::uint8_t flags);

HostStatusDecision decideHostStatus(bool fc2Running, bool scarlettAttached, bool remoteSynced,
                                    bool remoteServerReachable, bool midiOnly);

// Channel is the zero-based input index; level and peak are clamped to 127.
std::vector<std::uint8_t> encodeInputMeter(std::uint8_t channel, std::uint8_t level,
                                           std::uint8_t peak, std::uint8_t flags);

// Linear amplitude to the meter scale: linear in dB over -60..0 dBFS, 0..127.
std::uint8_t meterByte(float fromLinearAmplitude);

// True at or above roughly -0.3 dBFS; false for NaN and infinities.
bool isClipping(float linearPeak);

} // namespace dialgrove::BLEMIDIHostEncoder
