/*
 * Feeds hand-written BLE MIDI packets to a decoder and checks the messages that come out and
 * whether a SysEx is still open afterwards. A table of named cases drives one parameterised test,
 * which runs each case through both forms of decode: one returns a list, the other appends to the
 * caller's vector. An open SysEx is remembered from packet to packet, while running status ends
 * with its packet, so the order of packets within a case matters. Separate tests cover reset and
 * long packets.
 */
#include "core/BLEMIDIDecoder.h"

#include "MIDIMessagePrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dialgrove {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One row of the table. The messages of all its packets are joined before they are compared, so a
// row does not say which packet yielded which message.
struct DecodeCase {
  std::string name;
  std::vector<Bytes> packets; // fed in order to one decoder
  std::vector<MIDIMessage> expected;
  // True where a SysEx start was not followed by its end. A packet whose first byte has a clear
  // high bit is rejected whole, so an F7 inside it does not close the SysEx.
  bool inSysExAfter = false;
};

// googletest finds this function through the namespace of its argument, so it has to stay beside
// DecodeCase. It makes failures show the case name.
void PrintTo(const DecodeCase &c, std::ostream *os) {
  *os << c.name;
}

// The fields are the status, two data bytes and the number of bytes in the message. Data bytes
// that a shorter message lacks are zero, and equality relies on that.
const MIDIMessage cc7{0xB0, 7, 100, 3};
const MIDIMessage cc8{0xB0, 8, 16, 3};
// A real-time message may appear between others without ending the running status or an open
// SysEx.
const MIDIMessage clock{0xF8, 0, 0, 1};

// A packet starts with a header byte, and a timestamp comes before a status. In
// RunningStatusWithTimestamp, 80 is the header, the next 80 a timestamp and B0 07 64 gives cc7; 81
// is a timestamp again, and 08 10 reuses B0 to give cc8. Incomplete messages are dropped without
// an error. Inside a SysEx, bytes below 80 are payload and yield no messages, even where they
// would fit a running status.
const std::vector<DecodeCase> decodeCases = {
    {"EmptyPacket", {{}}, {}},
    {"HeaderOnly", {{0x80}}, {}},
    {"HeaderBitClear", {{0x7F, 0x80, 0xB0, 0x07, 0x64}}, {}},
    {"SingleControlChange", {{0x80, 0x80, 0xB0, 0x07, 0x64}}, {cc7}},
    {"RunningStatusWithoutTimestamp", {{0x80, 0x80, 0xB0, 0x07, 0x64, 0x08, 0x10}}, {cc7, cc8}},
    {"RunningStatusWithTimestamp", {{0x80, 0x80, 0xB0, 0x07, 0x64, 0x81, 0x08, 0x10}}, {cc7, cc8}},
    {"ProgramChangeRunningStatus",
     {{0x80, 0x80, 0xC0, 0x05, 0x06}},
     {{0xC0, 5, 0, 2}, {0xC0, 6, 0, 2}}},
    {"ChannelPressureRunningStatusWithTimestamp",
     {{0x80, 0x80, 0xD3, 0x05, 0x81, 0x06}},
     {{0xD3, 5, 0, 2}, {0xD3, 6, 0, 2}}},
    {"TruncatedControlChange", {{0x80, 0x80, 0xB0, 0x07}}, {}},
    {"TruncatedRunningStatusDropped", {{0x80, 0x80, 0xB0, 0x07, 0x64, 0x08}}, {cc7}},
    {"TruncatedRunningStatusAfterTimestamp", {{0x80, 0x80, 0xB0, 0x07, 0x64, 0x81, 0x08}}, {cc7}},
    {"LoneTimestampAtEnd", {{0x80, 0x80, 0xB0, 0x07, 0x64, 0x81}}, {cc7}},
    {"DataAfterTimestampWithoutRunningStatus", {{0x80, 0x81, 0x07, 0x64}}, {}},
    {"DataWithoutTimestampOrRunningStatus", {{0x80, 0x07, 0x64, 0x80, 0xB0, 0x07, 0x64}}, {cc7}},
    {"RunningStatusNotCarriedToNextPacket",
     {{0x80, 0x80, 0xB0, 0x07, 0x64}, {0x80, 0x08, 0x10}},
     {cc7}},
    {"SecondDataByteIsStatusDropsFirst",
     {{0x80, 0x80, 0xB0, 0x07, 0x64, 0x08, 0x81, 0xB0, 0x08, 0x10}},
     {cc7, cc8}},
    {"StatusStandsAloneThenRunningStatus", {{0x80, 0x80, 0xB0, 0x81, 0x07, 0x64}}, {cc7}},
    {"ChannelVoiceSecondByteIsStatus", {{0x80, 0x80, 0xB0, 0x07, 0x81, 0x08, 0x10}}, {cc8}},
    {"PitchBendAndNoteOn",
     {{0x80, 0x80, 0xE2, 0x00, 0x40, 0x80, 0x95, 0x3C, 0x00}},
     {{0xE2, 0, 64, 3}, {0x95, 60, 0, 3}}},
    {"RealTimeKeepsRunningStatus",
     {{0x80, 0x80, 0xB0, 0x07, 0x64, 0x81, 0xF8, 0x08, 0x10}},
     {cc7, clock, cc8}},
    {"StrayEndOfSysExIgnored",
     {{0x80, 0x80, 0xB0, 0x07, 0x64, 0x81, 0xF7, 0x08, 0x10}},
     {cc7, cc8}},
    {"SystemCommonClearsRunningStatus",
     {{0x80, 0x80, 0xB0, 0x07, 0x64, 0x81, 0xF6, 0x08, 0x10}},
     {cc7, {0xF6, 0, 0, 1}}},
    {"UndefinedSystemCommonIgnored",
     {{0x80, 0x80, 0xF4, 0x80, 0xF5, 0x80, 0xB0, 0x07, 0x64}},
     {cc7}},
    {"QuarterFrameAndSongSelect",
     {{0x80, 0x80, 0xF1, 0x23, 0x80, 0xF3, 0x05}},
     {{0xF1, 0x23, 0, 2}, {0xF3, 5, 0, 2}}},
    {"SongSelectWithoutData", {{0x80, 0x80, 0xF3, 0x80, 0xB0, 0x07, 0x64}}, {cc7}},
    {"SongPosition", {{0x80, 0x80, 0xF2, 0x10, 0x20}}, {{0xF2, 0x10, 0x20, 3}}},
    {"SongPositionTruncated", {{0x80, 0x80, 0xF2, 0x10}}, {}},
    {"SysExAcrossPackets", {{0x80, 0x80, 0xF0, 0x01, 0x02}}, {}, true},
    {"SysExEndsInNextPacket", {{0x80, 0x80, 0xF0, 0x01, 0x02}, {0x80, 0x03, 0x04, 0x81, 0xF7}}, {}},
    {"SysExEndWithoutTimestamp", {{0x80, 0x80, 0xF0, 0x01, 0xF7, 0x80, 0xB0, 0x07, 0x64}}, {cc7}},
    {"RealTimeInsideSysEx", {{0x80, 0x80, 0xF0, 0x01, 0x81, 0xF8, 0x02, 0x82, 0xF7}}, {clock}},
    {"ChannelVoiceCutsSysExOff", {{0x80, 0x80, 0xF0, 0x01}, {0x80, 0x81, 0xB0, 0x07, 0x64}}, {cc7}},
    {"NewSysExCutsSysExOff", {{0x80, 0x80, 0xF0, 0x01, 0x81, 0xF0, 0x02}}, {}, true},
    {"TimestampBeforePayloadInsideSysEx",
     {{0x80, 0x80, 0xF0, 0x81, 0x02, 0x03, 0x82, 0xF7, 0x80, 0xB0, 0x07, 0x64}},
     {cc7}},
    {"TimestampAtEndInsideSysEx", {{0x80, 0x80, 0xF0, 0x01, 0x81}}, {}, true},
    {"RejectedPacketKeepsSysExState", {{0x80, 0x80, 0xF0}, {0x01, 0x81, 0xF7}, {0x80}}, {}, true},
    {"SysExPayloadLooksLikeRunningStatus",
     {{0x80, 0x80, 0xB0, 0x07, 0x64, 0x81, 0xF0, 0x08, 0x10}},
     {cc7},
     true},
};

class BLEMIDIDecodeTable : public testing::TestWithParam<DecodeCase> {};

// Each case gets fresh decoders, so no SysEx state leaks from one row to the next.
TEST_P(BLEMIDIDecodeTable, YieldsMessagesAndSysExState) {
  const DecodeCase &c = GetParam();
  BLEMIDIDecoder decoder;
  std::vector<MIDIMessage> all;
  for (const Bytes &packet : c.packets) {
    const MIDIMessageList got = decoder.decode(packet);
    all.insert(all.end(), got.begin(), got.end());
  }
  EXPECT_EQ(all, c.expected);
  EXPECT_EQ(decoder.isInSysEx(), c.inSysExAfter);

  // The appending overload sees the same messages after what the caller already holds.
  BLEMIDIDecoder appending;
  // The vector starts with one message so that overwriting or clearing the caller's content would
  // show up.
  std::vector<MIDIMessage> out{clock};
  std::size_t total = 0;
  for (const Bytes &packet : c.packets)
    total += appending.decode(packet, out);
  // The return value counts only the messages added by that call, not the size of the vector.
  ASSERT_EQ(total, c.expected.size());
  // Must hold before the range from begin() + 1 is built below, which would be invalid for an
  // empty vector.
  ASSERT_EQ(out.size(), c.expected.size() + 1);
  EXPECT_EQ(out.front(), clock);
  EXPECT_EQ(std::vector<MIDIMessage>(out.begin() + 1, out.end()), c.expected);
  EXPECT_EQ(appending.isInSysEx(), c.inSysExAfter);
}

// Uses the case name as the test name, so names must be unique and consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(Packets, BLEMIDIDecodeTable, testing::ValuesIn(decodeCases),
                         [](const auto &p) { return p.param.name; });

TEST(BLEMIDIDecoder, ResetForgetsAnUnfinishedSysEx) {
  BLEMIDIDecoder decoder;
  // Leaves the SysEx open on purpose: F0 starts it, 01 is payload and no F7 follows.
  decoder.decode(Bytes{0x80, 0x80, 0xF0, 0x01});
  ASSERT_TRUE(decoder.isInSysEx());
  decoder.reset();
  EXPECT_FALSE(decoder.isInSysEx());
  // Bytes that would have been payload are now data without a running status.
  EXPECT_TRUE(decoder.decode(Bytes{0x80, 0x02, 0x03}).empty());
  // Reset must leave the decoder usable, so a normal packet still decodes.
  EXPECT_EQ(decoder.decode(Bytes{0x80, 0x80, 0xB0, 0x07, 0x64}).toVector(),
            std::vector<MIDIMessage>{cc7});
}

TEST(BLEMIDIDecoder, ShortAndLongPacketsDecodeAlike) {
  // Program Change with running status: one message per byte after the first. Long packets (large
  // ATT MTU) take a different path from the common short ones.
  for (const std::size_t messages :
       {std::size_t{1}, std::size_t{40}, std::size_t{127}, std::size_t{128}, std::size_t{400}}) {
    SCOPED_TRACE(messages);
    // Three bytes come before the data and one after it, so the packet lengths run from 5 to 404
    // bytes.
    Bytes packet{0x80, 0x80, 0xC0};
    // The mask keeps each value a data byte. Without it, the 129th would be 80 and would be read
    // as a timestamp or status.
    for (std::size_t i = 0; i < messages; ++i)
      packet.push_back(static_cast<std::uint8_t>(i & 0x7F));
    packet.push_back(0x81); // a lone timestamp at the end is dropped
    std::vector<MIDIMessage> expected;
    for (std::size_t i = 0; i < messages; ++i)
      expected.push_back(MIDIMessage{0xC0, static_cast<std::uint8_t>(i & 0x7F), 0, 2});

    BLEMIDIDecoder decoder;
    EXPECT_EQ(decoder.decode(packet).toVector(), expected);

    // The same decoder is used again, which works because the packet leaves no SysEx open. Two
    // earlier messages check that appending starts at the end.
    std::vector<MIDIMessage> out{clock, clock};
    EXPECT_EQ(decoder.decode(packet, out), messages);
    ASSERT_EQ(out.size(), messages + 2);
    EXPECT_EQ(std::vector<MIDIMessage>(out.begin() + 2, out.end()), expected);

    // The same length as SysEx payload yields nothing and keeps the SysEx open.
    Bytes sysex{0x80, 0x80, 0xF0};
    // Fills up with payload to the length of the first packet, so that both take the path for that
    // length.
    sysex.resize(packet.size(), 0x11);
    EXPECT_TRUE(decoder.decode(sysex).empty());
    EXPECT_TRUE(decoder.isInSysEx());
  }
}

} // namespace
} // namespace dialgrove
