// The input meter on the Linux audio input where no sound server runs: ALSA's shared capture
// device of a loopback card (snd-aloop), fed a tone at a known level through the card's other
// end. The meter must show the tone while arecord records the same device, and a device that
// another program holds must be reported busy, with that program left recording. These need
// the loopback card, which the device lab loads (Lab.AudioLoopback); elsewhere they skip.

#include "platform/linux/ALSAAudioInput.h"
#include "platform/linux/AudioInput.h"
#include "platform/linux/PipeWireAudioInput.h"

#include "ChildProcess.h"
#include "TempFolder.h"
#include "ToneMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace dialgrove {
namespace {

using testing::ChildProcess;

const std::string deviceID = "hw:CARD=Loopback";
// What is played on the loopback's device 1 is captured on its device 0, the card's first
// capture device, which the meter takes.
const std::string playbackDevice = "plughw:CARD=Loopback,DEV=1,SUBDEV=0";

bool loopbackCard() {
  return std::filesystem::exists("/proc/asound/Loopback");
}

bool capturing(const char *substream) {
  const std::string status =
      testing::readFile(std::string("/proc/asound/Loopback/pcm0c/") + substream + "/status");
  return status.find("RUNNING") != std::string::npos;
}

TEST(ScarlettInputMeterALSATest, MetersAToneWhileArecordRecordsTheSameDevice) {
  if (!loopbackCard())
    GTEST_SKIP() << "no snd-aloop card here; the device lab loads one";
  ASSERT_FALSE(platform::linux::PipeWireAudioInput::serverAnswers(std::chrono::seconds(1)))
      << "a PipeWire server answers: this is the path without one";
  ASSERT_EQ(platform::linux::ALSAAudioInput::sharedCaptureDevice(deviceID),
            "dsnoop:CARD=Loopback,DEV=0");
  testing::TempFolder folder;
  const auto tone = folder.path() / "tone.wav";
  const auto recording = folder.path() / "recorded.wav";
  testing::writeTone(tone, 30.0);

  platform::linux::AudioInput input;
  testing::ToneMeterRig rig(input, deviceID);
  rig.startMeter();
  ASSERT_TRUE(rig.meter->isActive.get()) << ::testing::PrintToString(rig.log.lines());

  ChildProcess player("aplay", {}, folder.path() / "aplay.log",
                      {"-q", "-D", playbackDevice, tone.string()});
  // The same shared device, converted to float for the file by ALSA's plug.
  ChildProcess recorder("arecord", {}, folder.path() / "arecord.log",
                        {"-q", "-D", "plug:'dsnoop:CARD=Loopback,DEV=0'", "-f", "FLOAT_LE", "-c",
                         "2", "-r", "48000", "-t", "wav", recording.string()});
  EXPECT_EQ(rig.expectToneOnThePuck(10, 150), 10)
      << "the meter never showed the tone\naplay: " << player.log()
      << "\narecord: " << recorder.log();

  ASSERT_TRUE(recorder.alive()) << "arecord: " << recorder.log();
  // On a loaded machine arecord may start well after the meter: let it record half a second of
  // the tone (stereo float at 48 kHz) before it is stopped.
  const std::uintmax_t halfSecond = 44 + 48000 / 2 * 2 * 4;
  const auto recordedEnough = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const auto recorded = [&] {
    std::error_code missing;
    const auto size = std::filesystem::file_size(recording, missing);
    return missing ? 0 : size;
  };
  while (recorded() < halfSecond && std::chrono::steady_clock::now() < recordedEnough &&
         recorder.alive())
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  recorder.signal(SIGINT);
  ASSERT_TRUE(recorder.waitForExit(5.0).has_value());
  testing::expectToneRecorded(recording);
  EXPECT_TRUE(player.alive()) << "aplay: " << player.log();
}

TEST(ScarlettInputMeterALSATest, ADeviceAnotherProgramHoldsIsBusyAndStaysItsOwn) {
  if (!loopbackCard())
    GTEST_SKIP() << "no snd-aloop card here; the device lab loads one";
  testing::TempFolder folder;
  ChildProcess holder("arecord", {}, folder.path() / "arecord.log",
                      {"-q", "-D", "hw:CARD=Loopback,DEV=0,SUBDEV=0", "-f", "S16_LE", "-c", "2",
                       "-r", "48000", "-t", "raw", "/dev/null"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!capturing("sub0") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(capturing("sub0")) << "arecord: " << holder.log();

  platform::linux::ALSAAudioInput alsa;
  const auto started = std::chrono::steady_clock::now();
  auto opened = alsa.open(deviceID, [](std::span<const platform::AudioInputBuffer>) {});
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().error, platform::AudioInputError::busy);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2))
      << "the open waited for the device";
  EXPECT_TRUE(holder.alive()) << "arecord: " << holder.log();
  EXPECT_TRUE(capturing("sub0"));

  // The meter says so and stays idle.
  platform::linux::AudioInput input;
  testing::ToneMeterRig rig(input, deviceID);
  rig.startMeter();
  EXPECT_FALSE(rig.meter->isActive.get());
  const auto lines = rig.log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Tessalumen Meter: hw:CARD=Loopback is busy: the audio device is in use by "
                       "another program; input meters paused"),
            1)
      << ::testing::PrintToString(lines);
}

} // namespace
} // namespace dialgrove
