#include "platform/linux/AudioInput.h"
#include "platform/linux/ALSAAudioInput.h"
#include "platform/linux/AudioInputPermission.h"
#include "platform/linux/PipeWireAudioInput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove::platform::linux {
namespace {

// This machine and CI have no sound card: every open must end cleanly as "no input", whichever
// backend answers, and nothing may be left open or called back.
TEST(AudioInputTest, MissingDevicesAreNoInputAndNothingIsCalledBack) {
  AudioInput input;
  ALSAAudioInput alsa;
  std::atomic<int> calls = 0;
  for (platform::AudioInput *backend :
       {static_cast<platform::AudioInput *>(&input), static_cast<platform::AudioInput *>(&alsa)}) {
    for (const std::string id :
         {"hw:CARD=DialgroveNoSuchCard", "hw:CARD=", "hw:Nothing,0", "hw:0", ""}) {
      SCOPED_TRACE(id);
      auto opened = backend->open(id, [&calls](std::span<const AudioInputBuffer>) { ++calls; });
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().error, AudioInputError::noInput);
    }
  }
  EXPECT_EQ(calls.load(), 0);
}

TEST(AudioInputTest, OnlyCardIDsOfPresentCardsGiveASharedDevice) {
  for (const std::string id : {"hw:CARD=DialgroveNoSuchCard", "hw:CARD=", "hw:0,0", "default"}) {
    EXPECT_EQ(ALSAAudioInput::sharedCaptureDevice(id), std::nullopt) << id;
  }
}

TEST(AudioInputTest, EverySampleFormatConvertsToFloatAtFullScale) {
  using Format = ALSAAudioInput::SampleFormat;
  struct Case {
    Format format;
    std::vector<std::uint8_t> raw;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {Format::s16, {0x00, 0x40, 0x00, 0x80, 0xFF, 0x7F}, {0.5F, -1.0F, 32767.0F / 32768.0F}},
      {Format::s24, {0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x80, 0xFF}, {0.5F, -1.0F}},
      {Format::s24Packed, {0x00, 0x00, 0xC0, 0x00, 0x00, 0x40}, {-0.5F, 0.5F}},
      {Format::s32, {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x80}, {0.5F, -1.0F}},
      {Format::float32, {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBE}, {0.5F, -0.25F}},
      // A partial sample at the end is left out.
      {Format::s16, {0x00, 0x40, 0x00}, {0.5F}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    std::vector<float> out(8, 9.0F);
    const std::size_t count = ALSAAudioInput::toFloat(c.format, c.raw, out);
    ASSERT_EQ(count, c.expected.size());
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_FLOAT_EQ(out[i], c.expected[i]) << i;
    }
  }
  // Never more than the output holds.
  std::vector<float> one(1);
  EXPECT_EQ(ALSAAudioInput::toFloat(Format::s16, std::vector<std::uint8_t>(8), one), 1U);
}

TEST(AudioInputTest, APipeWireSourceNodeIsChosenByItsCardAndTheSessionsRanking) {
  using Node = PipeWireAudioInput::SourceNode;
  // Nodes as WirePlumber makes them for a card (its number, no card id) and as made by hand
  // (the card id); the card "Gen" is number 1 here, "PCH" number 0.
  const std::vector<Node> nodes{
      {40, "140", "Audio/Source", "", 2009, 2, 1},    // the card's analogue input
      {41, "141", "Audio/Source", "", 2017, 4, 1},    // ranked higher by the session
      {42, "142", "Audio/Sink", "", 3000, 2, 1},      // not a source
      {43, "143", "Stream/Input/Audio", "", 0, 2, 1}, // another program's stream
      {44, "144", "Audio/Source", "", 2100, 2, 0},    // another card
      {45, "145", "Audio/Source/Virtual", "Tone", 0, 2},
      {46, "146", "Audio/Source/Virtual", "Tone", 0, 2}, // same rank: the older one stays
      {47, "", "Audio/Source", "Bare", 5000, 2},         // no serial to target
      {48, "148", "Audio/Source", "", 9000, 2},          // no card at all
      {49, "149", "Audio/Source", "Other", 9000, 2, 1},  // the id says another card
  };
  struct Case {
    std::string deviceID;
    std::optional<int> cardIndex;
    std::optional<std::uint32_t> node;
  };
  const Case cases[] = {
      {"hw:CARD=Gen", 1, 41},   {"hw:CARD=PCH", 0, 44},  {"hw:CARD=Tone", {}, 45},
      {"hw:CARD=Bare", {}, {}}, {"hw:CARD=Gen", {}, {}}, {"hw:CARD=Absent", 7, {}},
      {"hw:CARD=", 1, {}},      {"Gen", 1, {}},          {"hw:Gen,0", 1, {}},
      {"hw:CARD=Other", 5, 49}, {"hw:CARD=Gen", -1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.deviceID + " card " + (c.cardIndex ? std::to_string(*c.cardIndex) : "none"));
    const auto chosen = PipeWireAudioInput::chooseNode(c.deviceID, c.cardIndex, nodes);
    ASSERT_EQ(chosen.has_value(), c.node.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->id, *c.node);
    }
  }
}

TEST(AudioInputTest, PermissionIsAlwaysGrantedOnLinux) {
  AudioInputPermission permission;
  EXPECT_EQ(permission.status(), AudioInputAuthorization::authorized);
  bool granted = false;
  permission.requestAccess([&granted](bool answer) { granted = answer; });
  EXPECT_TRUE(granted);
}

} // namespace
} // namespace dialgrove::platform::linux
