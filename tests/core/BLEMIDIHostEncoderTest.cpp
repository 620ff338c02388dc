/*
 * Checks the packets a host sends over BLE MIDI: control changes and three kinds of SysEx, for
 * labels, host status and input meters. Expected packets are written out as bytes, so framing and
 * field order are pinned down. Further tests cover the values that go into those packets: cleaned
 * label text, the host status chosen from five flags, and meter level and clipping worked out from
 * an amplitude. Most out-of-range fields are masked to seven bits, but meter levels are clamped.
 */
#include "core/BLEMIDIHostEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

namespace enc = BLEMIDIHostEncoder;
using Bytes = std::vector<std::uint8_t>;

// Spares the tables from spelling labels as bytes. Nothing is checked or converted here.
Bytes ascii(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

// Builds the expected packet independently of the encoder. The byte before kind tells the SysEx
// types apart: 01 for labels, 02 for host status and 03 for meters. A timestamp has to stand
// before the closing F7. The frame takes 11 bytes without the label.
Bytes labelPacket(std::uint8_t kind, std::uint8_t index, const Bytes &label) {
  Bytes p{0x80, 0x80, 0xF0, 0x7D, 0x3D, 0x7A, 0x01, kind, index};
  p.insert(p.end(), label.begin(), label.end());
  p.push_back(0x80);
  p.push_back(0xF7);
  return p;
}

// Channels count from 1 and end up in the low four bits of the status, so channel 2 gives B1.
// Larger numbers wrap: 255 gives (255 - 1) mod 16 = 14, hence BE. Channel 0 is an exception and
// gives B0, not the BF that plain wrapping would yield. Value 200 becomes 200 - 128 = 72, or 48 in
// hex.
TEST(BLEMIDIHostEncoder, ControlChangePacket) {
  struct Case {
    std::uint8_t channel, cc, value;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {1, 28, 100, {0x80, 0x80, 0xB0, 0x1C, 0x64}},
      {0, 28, 100, {0x80, 0x80, 0xB0, 0x1C, 0x64}}, // channel 0 reads as channel 1
      {2, 49, 127, {0x80, 0x80, 0xB1, 0x31, 0x7F}},
      {16, 87, 0, {0x80, 0x80, 0xBF, 0x57, 0x00}},
      {17, 20, 1, {0x80, 0x80, 0xB0, 0x14, 0x01}}, // wraps
      {255, 21, 5, {0x80, 0x80, 0xBE, 0x15, 0x05}},
      {1, 28, 200, {0x80, 0x80, 0xB0, 0x1C, 0x48}}, // value masked, not clamped
      {1, 156, 0, {0x80, 0x80, 0xB0, 0x1C, 0x00}},  // cc masked
  };
  for (const Case &c : cases) {
    // The int conversions matter, since a std::uint8_t would be printed as a character.
    SCOPED_TRACE(testing::Message() << "channel " << int{c.channel} << " cc " << int{c.cc}
                                    << " value " << int{c.value});
    EXPECT_EQ(enc::controlChangePacket(c.channel, c.cc, c.value), c.expected);
  }
}

// A label ends up as at most 16 printable ASCII bytes. Control characters are removed, while DEL
// and each non-ASCII character become a question mark.
TEST(BLEMIDIHostEncoder, SanitizeLabel) {
  struct Case {
    std::string name;
    Bytes expected;
  };
  // Cutting before trimming can leave a label well under 16. Three leading blanks leave room for
  // 13 letters, A to M, and the blanks then go. In the next row, 15 letters and one blank fill the
  // 16, and the trim leaves 15.
  const std::vector<Case> cases = {
      {"Vocal", ascii("Vocal")},
      {"", {}},
      {"     ", {}},
      {"ABCDEFGHIJKLMNOPQRST", ascii("ABCDEFGHIJKLMNOP")},
      {"Caf\xC3\xA9", ascii("Caf?")},
      {"\xF0\x9F\x8E\xB8 Guitar", ascii("? Guitar")}, // one '?' per scalar, not per byte
      {"Tab\there\n", ascii("Tabhere")},
      {"Del\x7F", ascii("Del?")},
      {"  Drums  ", ascii("Drums")},
      {"\tKeys", ascii("Keys")},
      // Cut at 16 before trimming: the spaces use up room the letters would have had.
      {"   ABCDEFGHIJKLMNOP", ascii("ABCDEFGHIJKLM")},
      {"ABCDEFGHIJKLMNO  X", ascii("ABCDEFGHIJKLMNO")},
      {"in\tside  spaces", ascii("inside  spaces")},
      // Malformed UTF-8: each stray byte counts as one character.
      {"A\xFF\xC3", ascii("A??")},
      {"\xE2\x82", ascii("??")},
      {"\xED\xA0\x80", ascii("???")}, // encoded surrogate
      {std::string(20, '\xC3'), ascii("????????????????")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(enc::sanitizeLabel(c.name), c.expected);
  }
}

// A blank name still yields a valid packet with an empty label. Masking keeps kind and index below
// 80, as a higher byte inside a SysEx would be read as a timestamp or status.
TEST(BLEMIDIHostEncoder, SetLabelPacket) {
  EXPECT_EQ(enc::setLabelPacket(enc::LabelKind::analogueInput, 0, "Vocal"),
            (Bytes{0x80, 0x80, 0xF0, 0x7D, 0x3D, 0x7A, 0x01, 0x01, 0x00, 'V', 'o', 'c', 'a', 'l',
                   0x80, 0xF7}));
  EXPECT_EQ(enc::setLabelPacket(enc::LabelKind::volumeStrip, 3, "  "), labelPacket(0, 3, {}));
  EXPECT_EQ(enc::setLabelPacket(enc::LabelKind::volumeStrip, 3, "  ").size(), 11u);
  // Raw kind and index are masked to seven bits.
  EXPECT_EQ(enc::setLabelPacket(std::uint8_t{0x81}, 0xFF, "Mix"),
            labelPacket(1, 0x7F, ascii("Mix")));
  // The name is cut to "A very long chan", 16 characters with no blank at the end, so the size is
  // 11 + 16.
  EXPECT_EQ(
      enc::setLabelPacket(enc::LabelKind::analogueInput, 1, "A very long channel name").size(),
      27u);
}

TEST(BLEMIDIHostEncoder, HostStatusPacket) {
  EXPECT_EQ(enc::encodeHostStatus(enc::HostStatusState::ready, enc::hostStatusFlagRemoteSynced),
            (Bytes{0x80, 0x80, 0xF0, 0x7D, 0x3D, 0x7A, 0x02, 0x04, 0x01, 0x80, 0xF7}));
  EXPECT_EQ(enc::encodeHostStatus(enc::HostStatusState::starting, 0),
            (Bytes{0x80, 0x80, 0xF0, 0x7D, 0x3D, 0x7A, 0x02, 0x00, 0x00, 0x80, 0xF7}));
  EXPECT_EQ(enc::encodeHostStatus(std::uint8_t{0x83}, 0xFF),
            (Bytes{0x80, 0x80, 0xF0, 0x7D, 0x3D, 0x7A, 0x02, 0x03, 0x7F, 0x80, 0xF7}));
}

// Level 200 shows the difference: clamped it is 7F, while masking would give 72 and show a loud
// input as a lower one. Level 255 would become 7F either way. Index and flags are masked, so 85
// becomes 05.
TEST(BLEMIDIHostEncoder, InputMeterPacketClampsLevelsAndMasksTheRest) {
  EXPECT_EQ(enc::encodeInputMeter(2, 200, 90, enc::inputMeterFlagClip),
            (Bytes{0x80, 0x80, 0xF0, 0x7D, 0x3D, 0x7A, 0x03, 0x02, 0x7F, 0x5A, 0x01, 0x80, 0xF7}));
  EXPECT_EQ(enc::encodeInputMeter(0x85, 127, 255, 0x81),
            (Bytes{0x80, 0x80, 0xF0, 0x7D, 0x3D, 0x7A, 0x03, 0x05, 0x7F, 0x7F, 0x01, 0x80, 0xF7}));
  EXPECT_EQ(enc::encodeInputMeter(0, 0, 0, 0),
            (Bytes{0x80, 0x80, 0xF0, 0x7D, 0x3D, 0x7A, 0x03, 0x00, 0x00, 0x00, 0x00, 0x80, 0xF7}));
}

TEST(BLEMIDIHostEncoder, DecideHostStatus) {
  using S = enc::HostStatusState;
  struct Case {
    bool fc2Running, attached, synced, reachable, midiOnly;
    enc::HostStatusDecision expected;
  };
  // The flags are tested in column order, and the first that settles the matter wins. A stopped
  // FC2 outranks everything, then a missing interface. A synced host is ready with flag 1 whatever
  // the last two say. Without sync, approval is needed only if FC2 is reachable and midiOnly is
  // off; the other combinations give ready with flag 0.
  const std::vector<Case> cases = {
      {false, false, false, false, false, {S::fc2NotRunning, 0}},
      {false, true, true, true, true, {S::fc2NotRunning, 0}},
      {true, false, true, true, false, {S::noInterface, 0}},
      {true, true, true, false, false, {S::ready, 1}},
      {true, true, true, true, true, {S::ready, 1}},
      {true, true, false, true, false, {S::fc2ApprovalNeeded, 0}},
      {true, true, false, false, false, {S::ready, 0}},
      {true, true, false, false, true, {S::ready, 0}},
      {true, true, false, true, true, {S::ready, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.fc2Running << c.attached << c.synced << c.reachable << c.midiOnly);
    EXPECT_EQ(enc::decideHostStatus(c.fc2Running, c.attached, c.synced, c.reachable, c.midiOnly),
              c.expected);
  }
}

TEST(BLEMIDIHostEncoder, MeterByte) {
  struct Case {
    float amplitude;
    int expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The results fit a scale on which -60 dB to 0 dB maps to 0 to 127, rounded. An amplitude of 0.1
  // is -20 dB, so 40 / 60 * 127 = 84.7 gives 85. Louder input stays at 127. Negative amplitudes,
  // NaN and both infinities give 0, so the sign is not simply dropped.
  const std::vector<Case> cases = {
      {0.0f, 0},   {0.001f, 0},        {0.0011f, 2}, // -59.17 dB
      {-0.5f, 0},  {std::nanf(""), 0}, {inf, 0},     {-inf, 0},     {0.1f, 85},
      {0.5f, 114}, {1.0f, 127},        {4.0f, 127},  {0.999f, 127},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.amplitude);
    EXPECT_EQ(int{enc::meterByte(c.amplitude)}, c.expected);
  }
}

// The threshold lies between 0.965 and 0.966. Infinity needs a check of its own, because a plain
// comparison would call it clipping.
TEST(BLEMIDIHostEncoder, IsClipping) {
  EXPECT_FALSE(enc::isClipping(0.965f));
  EXPECT_TRUE(enc::isClipping(0.966f));
  EXPECT_TRUE(enc::isClipping(1.0f));
  EXPECT_TRUE(enc::isClipping(3.0f));
  EXPECT_FALSE(enc::isClipping(-1.0f));
  EXPECT_FALSE(enc::isClipping(std::nanf("")));
  EXPECT_FALSE(enc::isClipping(std::numeric_limits<float>::infinity()));
}

TEST(BLEMIDIHostEncoder, RawValuesAndNames) {
  // Tries every byte value. The counter is an int because a std::uint8_t would wrap to 0 after 255
  // and never end the loop.
  for (int raw = 0; raw <= 255; ++raw) {
    const auto r = static_cast<std::uint8_t>(raw);
    const auto state = enc::hostStatusState(r);
    // States use the raw values 0 to 4 without a gap, so adding one means changing this bound.
    ASSERT_EQ(state.has_value(), raw <= 4) << raw;
    if (state) {
      EXPECT_EQ(enc::rawValue(*state), r);
      // Names must be distinct, or the lookup would return a different state for one of them.
      EXPECT_EQ(enc::hostStatusStateNamed(enc::name(*state)), state);
    }
    const auto kind = enc::labelKind(r);
    ASSERT_EQ(kind.has_value(), raw <= 1) << raw;
    if (kind) {
      EXPECT_EQ(enc::rawValue(*kind), r);
      EXPECT_EQ(enc::labelKindNamed(enc::name(*kind)), kind);
    }
  }
  EXPECT_EQ(enc::name(enc::HostStatusState::fc2ApprovalNeeded), "fc2ApprovalNeeded");
  EXPECT_EQ(enc::name(enc::LabelKind::analogueInput), "analogueInput");
  // Lookup is case-sensitive, and an unknown or empty name gives no value instead of a default.
  EXPECT_EQ(enc::labelKindNamed("AnalogueInput"), std::nullopt);
  EXPECT_EQ(enc::hostStatusStateNamed(""), std::nullopt);
}

} // namespace
} // namespace dialgrove
