/*
 * Checks what a MIDI message derives from its status and data bytes: its class, channel, 32-bit
 * UMP word and readable summary, plus equality over the four fields.
 */
#include "core/MIDIMessage.h"

#include "MIDIMessagePrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dialgrove {
namespace {

// One message with its expected derived values. The channel counts from 1, with 0 for system
// messages. The top byte of ump is 0x20 for channel voice and 0x10 for system messages.
struct MessageCase {
  MIDIMessage message;
  bool channelVoice;
  bool realTime;
  int channel;
  std::uint32_t ump;
  std::string summary;
};

// Pitch bend joins two seven-bit halves, low half first: data 0 and 64 give 64 * 128 + 0 = 8192. A
// Note On with velocity 0 is summarised as Note Off, yet its UMP word keeps status 0x90. In the
// last row the word masks 0x87 and 0xE4 to 0x07 and 0x64, while the summary prints the raw 135 and
// 228.
const std::vector<MessageCase> messageCases = {
    {{0xB0, 7, 100, 3}, true, false, 1, 0x20B00764, "CC 7 = 100 (Ch 1)"},
    {{0x80, 60, 64, 3}, true, false, 1, 0x20803C40, "Note Off 60 (Ch 1)"},
    {{0x9F, 60, 100, 3}, true, false, 16, 0x209F3C64, "Note On 60 v100 (Ch 16)"},
    {{0x90, 60, 0, 3}, true, false, 1, 0x20903C00, "Note Off 60 (Ch 1)"},
    {{0xA4, 10, 20, 3}, true, false, 5, 0x20A40A14, "Poly AT 10 = 20 (Ch 5)"},
    {{0xC1, 5, 0, 2}, true, false, 2, 0x20C10500, "PC 5 (Ch 2)"},
    {{0xD2, 99, 0, 2}, true, false, 3, 0x20D26300, "Ch Pressure 99 (Ch 3)"},
    {{0xE2, 0, 64, 3}, true, false, 3, 0x20E20040, "Pitch Bend 8192 (Ch 3)"},
    {{0xEF, 127, 127, 3}, true, false, 16, 0x20EF7F7F, "Pitch Bend 16383 (Ch 16)"},
    {{0xF8, 0, 0, 1}, false, true, 0, 0x10F80000, "Sys 0xF8"},
    {{0xFF, 0, 0, 1}, false, true, 0, 0x10FF0000, "Sys 0xFF"},
    {{0xF2, 0x10, 0x20, 3}, false, false, 0, 0x10F21020, "Sys 0xF2"},
    {{0xF1, 0x23, 0, 2}, false, false, 0, 0x10F12300, "Sys 0xF1"},
    {{0xF6, 0, 0, 1}, false, false, 0, 0x10F60000, "Sys 0xF6"},
    // Data beyond byteCount, and data bytes with bit 7 set, stay out of the UMP word.
    {{0xC0, 5, 9, 2}, true, false, 1, 0x20C00500, "PC 5 (Ch 1)"},
    {{0xF8, 3, 4, 1}, false, true, 0, 0x10F80000, "Sys 0xF8"},
    {{0xB0, 0x87, 0xE4, 3}, true, false, 1, 0x20B00764, "CC 135 = 228 (Ch 1)"},
};

TEST(MIDIMessage, DerivedValues) {
  for (const MessageCase &c : messageCases) {
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(c.message.isChannelVoice(), c.channelVoice);
    EXPECT_EQ(c.message.isSystemRealTime(), c.realTime);
    EXPECT_EQ(c.message.channel(), c.channel);
    EXPECT_EQ(c.message.umpWord(), c.ump);
    EXPECT_EQ(c.message.summary(), c.summary);
  }
}

// Evaluated by the compiler, so umpWord() and the constructor must stay constexpr or this file
// stops building.
static_assert(MIDIMessage(0xB0, 7, 100, 3).umpWord() == 0x20B00764);
static_assert(MIDIMessage().byteCount == 0 && MIDIMessage().channel() == 0);

TEST(MIDIMessage, ComparesFieldByField) {
  const MIDIMessage a{0xB0, 7, 100, 3};
  EXPECT_EQ(a, (MIDIMessage{0xB0, 7, 100, 3}));
  EXPECT_NE(a, (MIDIMessage{0xB1, 7, 100, 3}));
  EXPECT_NE(a, (MIDIMessage{0xB0, 8, 100, 3}));
  EXPECT_NE(a, (MIDIMessage{0xB0, 7, 101, 3}));
  // byteCount takes part in equality even when the three bytes agree.
  EXPECT_NE(a, (MIDIMessage{0xB0, 7, 100, 2}));
}

} // namespace
} // namespace dialgrove
