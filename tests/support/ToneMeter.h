#pragma once
// The input meter on a real audio input, metering a known tone: the tone as a WAV file, the RMS
// of a recording another program made, and a rig of the companion's puck side on fakes (the
// simulated puck, a Scarlett 2i2 on the fake USB and audio lists under the given device id) with
// the real detector, puck central and meter on the audio input a test gives. Time on the loop is
// virtual; the audio runs in real time, so each tick waits for a tick's worth of it first.

#include "companion/PuckCentral.h"
#include "companion/ScarlettInputMeter.h"
#include "core/BLEMIDIHostEncoder.h"
#include "platform/AudioInput.h"
#include "platform/fake/AudioInputPermission.h"

#include "PuckStack.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dialgrove::testing {

constexpr unsigned toneRate = 48000;
// The tone: 1 kHz, 0.5 (-6 dBFS) on the left input, 0.1 (-20 dBFS) on the right.
constexpr float toneLeftAmplitude = 0.5F;
constexpr float toneRightAmplitude = 0.1F;
// Meter bytes are 60 dB over 127 steps (0.47 dB each): a reading may be one step off the tone's
// level, for a window that caught the start or the end of a cycle.
constexpr int toneToleranceSteps = 1;

// A 32-bit float stereo WAV file of the tone, `seconds` long.
inline void writeTone(const std::filesystem::path &path, double seconds) {
  const auto frames = static_cast<std::uint32_t>(seconds * toneRate);
  const std::uint32_t dataBytes = frames * 2 * 4;
  std::ofstream out(path, std::ios::binary);
  const auto put32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
  const auto put16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
  out.write("RIFF", 4);
  put32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  put32(16);
  put16(3); // IEEE float
  put16(2);
  put32(toneRate);
  put32(toneRate * 2 * 4);
  put16(2 * 4);
  put16(32);
  out.write("data", 4);
  put32(dataBytes);
  for (std::uint32_t f = 0; f < frames; ++f) {
    const double phase = 2.0 * std::numbers::pi * 1000.0 * f / toneRate;
    const float s = static_cast<float>(std::sin(phase));
    const float frame[2] = {toneLeftAmplitude * s, toneRightAmplitude * s};
    out.write(reinterpret_cast<const char *>(frame), sizeof(frame));
  }
}

// The RMS of each channel of a 32-bit float WAV recording over its last half (the start may
// hold silence before the audio reached it); absent when it is not such a file or is shorter
// than 0.2 s.
inline std::optional<std::vector<double>> recordedRMS(const std::filesystem::path &path) {
  const std::string bytes = readFile(path);
  const auto fmt = bytes.find("fmt ");
  const auto data = bytes.find("data");
  if (fmt == std::string::npos || data == std::string::npos || fmt + 24 > bytes.size() ||
      data + 8 > bytes.size())
    return std::nullopt;
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::memcpy(&format, bytes.data() + fmt + 8, 2);
  std::memcpy(&channels, bytes.data() + fmt + 10, 2);
  std::memcpy(&bits, bytes.data() + fmt + 22, 2);
  if (format != 3 || bits != 32 || channels == 0)
    return std::nullopt;
  const std::size_t frames = (bytes.size() - data - 8) / 4 / channels;
  if (frames < 2 * toneRate / 10)
    return std::nullopt;
  std::vector<double> sums(channels);
  for (std::size_t f = frames / 2; f < frames; ++f) {
    for (std::size_t c = 0; c < channels; ++c) {
      float v = 0;
      std::memcpy(&v, bytes.data() + data + 8 + (f * channels + c) * 4, 4);
      sums[c] += static_cast<double>(v) * v;
    }
  }
  for (double &sum : sums)
    sum = std::sqrt(sum / static_cast<double>(frames - frames / 2));
  return sums;
}

// Checks a recording of the tone: both channels at the tone's RMS within 0.01.
inline void expectToneRecorded(const std::filesystem::path &path) {
  const auto rms = recordedRMS(path);
  ASSERT_TRUE(rms.has_value()) << "no float WAV recording of 0.2 s or more in " << path;
  ASSERT_EQ(rms->size(), 2U);
  EXPECT_NEAR((*rms)[0], toneLeftAmplitude / std::numbers::sqrt2, 0.01);
  EXPECT_NEAR((*rms)[1], toneRightAmplitude / std::numbers::sqrt2, 0.01);
}

struct ToneMeterRig : PuckFakes<> {
  ToneMeterRig(platform::AudioInput &audioInput, const std::string &deviceID)
      : PuckFakes(puckOptions()), input(audioInput) {
    ble.add(puck);
    audio.devices = {platform::AudioDevice{deviceID, "Scarlett 2i2 4th Gen",
                                           "Focusrite Scarlett 2i2 4th Gen at usb-1"}};
    usb.present = {platform::USBDevice{1, focusriteVendorID, usbPID(Model::twoI2)}};
  }

  static platform::fake::SimulatedPuck::Options puckOptions() {
    platform::fake::SimulatedPuck::Options options;
    options.identifier = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    return options;
  }

  void startMeter() {
    detector = std::make_unique<ScarlettUSBDetector>(loop, usb, audio, log);
    central = std::make_unique<PuckCentral>(loop, ble, store, midi, wake, log, *detector);
    meter = std::make_unique<ScarlettInputMeter>(loop, *detector, *central, input, permission, log);
    meter->start();
    loop.runUntilIdle();
  }

  // Ticks the meter (each after a tick of real audio) until `wanted` ticks have shown the tone
  // on the puck, or `maxTicks` have passed; every tick that shows a level, but the first (the
  // onset), is checked against the tone's. Returns the ticks that showed it.
  int expectToneOnThePuck(int wanted, int maxTicks) {
    namespace Encoder = BLEMIDIHostEncoder;
    // The tone's RMS is its amplitude over the square root of two, its peak the amplitude.
    const int leftLevel = Encoder::meterByte(toneLeftAmplitude / std::numbers::sqrt2_v<float>);
    const int leftPeak = Encoder::meterByte(toneLeftAmplitude);
    const int rightLevel = Encoder::meterByte(toneRightAmplitude / std::numbers::sqrt2_v<float>);
    const int rightPeak = Encoder::meterByte(toneRightAmplitude);
    int shown = 0;
    bool onsetSeen = false;
    for (int tick = 0; tick < maxTicks && shown < wanted; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(70));
      loop.advance(ScarlettInputMeter::tickSeconds);
      const auto &meters = puck.meters();
      if (!meters.contains(0) || !meters.contains(1) || meters.at(0).level == 0)
        continue;
      // The first tick with a level may hold the tone's onset, part of a cycle in silence.
      if (!onsetSeen) {
        onsetSeen = true;
        continue;
      }
      ++shown;
      SCOPED_TRACE("tick " + std::to_string(tick));
      EXPECT_NEAR(meters.at(0).level, leftLevel, toneToleranceSteps);
      EXPECT_NEAR(meters.at(0).peak, leftPeak, toneToleranceSteps);
      EXPECT_NEAR(meters.at(1).level, rightLevel, toneToleranceSteps);
      EXPECT_NEAR(meters.at(1).peak, rightPeak, toneToleranceSteps);
      EXPECT_EQ(meters.at(0).flags, 0);
    }
    return shown;
  }

  platform::AudioInput &input;
  platform::fake::AudioInputPermission permission;
  std::unique_ptr<ScarlettUSBDetector> detector;
  std::unique_ptr<PuckCentral> central;
  std::unique_ptr<ScarlettInputMeter> meter;
};

} // namespace dialgrove::testing
