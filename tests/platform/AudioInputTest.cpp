#include "platform/linux/AudioInput.h"
#include "platform/linux/AudioInputPermission.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace dialgrove::platform::linux {
namespace {

// This machine and CI have no sound card: every open must end cleanly as "no input", and nothing
// may be left open or called back.
TEST(AudioInputTest, MissingDevicesAreNoInputAndNothingIsCalledBack) {
  AudioInput input;
  std::atomic<int> calls = 0;
  for (const std::string id : {"hw:CARD=DialgroveNoSuchCard", "hw:CARD=", "hw:Nothing,0", ""}) {
    SCOPED_TRACE(id);
    auto opened = input.open(id, [&calls](std::span<const AudioInputBuffer>) { ++calls; });
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().error, AudioInputError::noInput);
  }
  EXPECT_EQ(calls.load(), 0);
}

TEST(AudioInputTest, OnlyCardIDsOfPresentCardsGiveARtAudioName) {
  EXPECT_EQ(AudioInput::rtAudioNamePrefix("hw:CARD=DialgroveNoSuchCard"), std::nullopt);
  EXPECT_EQ(AudioInput::rtAudioNamePrefix("hw:CARD="), std::nullopt);
  EXPECT_EQ(AudioInput::rtAudioNamePrefix("hw:Scarlett 2i2 4th Gen,0"), std::nullopt);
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
