/*
 * Checks how a line of text becomes a ControlCommand. One table gives accepted lines with the
 * kind, target and text they must yield, single checks follow for the typed values, and a last
 * table holds lines that must be refused with a message.
 */
#include "tools/fc2-emulator/ControlCommand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace dialgrove::fc2emulator {
namespace {

using Kind = ControlCommand::Kind;

TEST(ControlCommandTest, LinesAndWhatTheyMean) {
  const std::string key(64, 'a');
  struct Case {
    std::string line;
    Kind kind;
    std::string target;
    std::string text;
  };
  // The line end and outer spaces are dropped, but the two spaces inside "Lead  Vox" stay. A
  // rename without a name is accepted and gives an empty text.
  for (const Case &c : std::vector<Case>{
           {"gain playback -12.5", Kind::gain, "playback", ""},
           {"mute 233 on\r\n", Kind::mute, "233", ""},
           {"rename 128 Lead  Vox", Kind::rename, "128", "Lead  Vox"},
           {"rename 128", Kind::rename, "128", ""},
           {"name 206 Direct Monitor", Kind::name, "206", "Direct Monitor"},
           {"approve " + key, Kind::approve, "", ""},
           {"onboarding scanning", Kind::onboarding, "", "scanning"},
           {"pairing deny rejected", Kind::pairing, "", "rejected"},
           {"  drop  ", Kind::drop, "", ""},
       }) {
    const auto parsed = ControlCommand::parse(c.line);
    ASSERT_TRUE(parsed) << c.line << ": " << parsed.error();
    EXPECT_EQ(parsed->kind, c.kind) << c.line;
    EXPECT_EQ(parsed->target, c.target) << c.line;
    EXPECT_EQ(parsed->text, c.text) << c.line;
  }
  EXPECT_EQ(ControlCommand::parse("gain playback -12.5")->decibels, -12.5f);
  // NaN is unequal even to itself, so EXPECT_EQ could not check it.
  EXPECT_TRUE(std::isnan(ControlCommand::parse("gain 232 nan")->decibels));
  // Two hex digits make a byte, so 64 give 32.
  EXPECT_EQ(ControlCommand::parse("approve " + key)->key.size(), 32u);
  EXPECT_EQ(ControlCommand::parse("split 7")->count, 7u);
  EXPECT_TRUE(ControlCommand::parse("stall on")->on);
  EXPECT_FALSE(ControlCommand::parse("dim off")->on);

  // Near misses of the accepted lines: 62 digits are one byte short of a key, and "drop now" has a
  // word too many.
  for (const std::string &bad : std::vector<std::string>{
           "", "gain playback", "gain playback 3dB", "mute 233 yes", "dim", "stall on now",
           "rename x Vox", "rename -1 Vox", "approve " + std::string(62, 'a'), "approve zz",
           "split -1", "drop now", "pairing maybe", "pairing approve now", "launch"}) {
    const auto parsed = ControlCommand::parse(bad);
    EXPECT_FALSE(parsed) << bad;
    if (!parsed) {
      EXPECT_FALSE(parsed.error().empty()) << bad;
    }
  }
}

} // namespace
} // namespace dialgrove::fc2emulator
