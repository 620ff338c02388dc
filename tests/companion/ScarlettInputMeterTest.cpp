/*
 * Tests the input meter from captured samples to the bytes a simulated puck receives, with fakes
 * for Bluetooth, USB, audio input and the run loop. A test arranges devices and permission, calls
 * start(), hands samples to the fake input and advances the loop by a tick. It then reads the
 * resulting packets back out of the recorded Bluetooth writes. Since reading also clears the
 * record, a test often calls sent() just to drop earlier traffic before the step it wants to
 * check.
 */
#include "companion/ScarlettInputMeter.h"

#include "core/BLEMIDIHostEncoder.h"
#include "platform/fake/AudioInput.h"
#include "platform/fake/AudioInputPermission.h"
#include "platform/fake/SimulatedPuck.h"

#include "InterleavedSamples.h"
#include "PuckStack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using platform::AudioInputBuffer;
using platform::AudioInputError;
using platform::AudioInputFailure;
using platform::fake::SimulatedPuck;
using testing::interleaved;
namespace Encoder = BLEMIDIHostEncoder;

const UUID puckID = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const std::string cardID = "hw:CARD=Gen";

// One input-meter packet as the puck received it.
struct MeterPacket {
  // Level and peak are the encoded bytes, not amplitudes: in these tests a steady 0.5 arrives as
  // 114 and 0.1 as 85. Flags is 1 when the peak clips and 0 otherwise.
  int channel, level, peak, flags;
  friend bool operator==(const MeterPacket &, const MeterPacket &) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MeterPacket. With it, a failed vector comparison prints readable packets instead of raw bytes.
void PrintTo(const MeterPacket &p, std::ostream *os) {
  *os << "{ch " << p.channel << " level " << p.level << " peak " << p.peak << " flags " << p.flags
      << "}";
}

SimulatedPuck::Options puckOptions() {
  SimulatedPuck::Options options;
  options.identifier = puckID;
  return options;
}

// The detector is built by start(), once a test has set the devices up.
class ScarlettInputMeterTest : public ::testing::Test, protected testing::PuckFakes<> {
protected:
  // The same cardID goes into the audio device list and the input's list, so the device the
  // detector reports is one the fake input knows. Tests that need another model or no device
  // overwrite these defaults before start().
  ScarlettInputMeterTest() : PuckFakes(puckOptions()) {
    ble.add(puck);
    audio.devices = {platform::AudioDevice{cardID, "Scarlett 2i2 4th Gen",
                                           "Focusrite Scarlett 2i2 4th Gen at usb-1"}};
    usb.present = {platform::USBDevice{1, focusriteVendorID, usbPID(Model::twoI2)}};
    input.devices = {cardID};
  }

  // The order follows the references: the central takes the detector, and the meter takes both.
  void start() {
    detector = std::make_unique<ScarlettUSBDetector>(loop, usb, audio, log);
    central = std::make_unique<PuckCentral>(loop, ble, store, midi, wake, log, *detector);
    startMeter();
  }
  // Kept apart from start() so that a test can build a new meter on the existing detector and
  // central. A caller that already has a meter resets it first, because the assignment would
  // otherwise construct the new one while the old one is still alive.
  void startMeter() {
    meter = std::make_unique<ScarlettInputMeter>(loop, *detector, *central, input, permission, log);
    meter->start();
    run();
  }
  void run() { loop.runUntilIdle(); }
  // Moves the loop's clock by one meter interval, so no real time passes. Levels delivered before
  // the call are what the tick reports.
  void tick() { loop.advance(ScarlettInputMeter::tickSeconds); }

  // Input-meter packets written to the puck since the last call.
  std::vector<MeterPacket> sent() {
    std::vector<MeterPacket> packets;
    for (const auto &w : ble.writes()) {
      const auto &v = w.value;
      // The length test comes first, which keeps the indexes up to 10 in range for shorter writes.
      // Bytes 7 to 10 hold channel, level, peak and flags; writes of another size or command are
      // skipped.
      if (v.size() == 13 && v[6] == Encoder::setInputMeterCommand) {
        packets.push_back(MeterPacket{v[7], v[8], v[9], v[10]});
      }
    }
    // Clears the whole record, including writes that were not meter packets.
    ble.clearRecords();
    return packets;
  }

  // Members are destroyed in reverse order: the meter goes first, then the central and the
  // detector it refers to, and the fakes last. Keep the meter below everything it holds a
  // reference to.
  platform::fake::AudioInput input;
  platform::fake::AudioInputPermission permission;
  std::unique_ptr<ScarlettUSBDetector> detector;
  std::unique_ptr<PuckCentral> central;
  std::unique_ptr<ScarlettInputMeter> meter;
};

TEST_F(ScarlettInputMeterTest, StartsOnceLinkDeviceAndModelAreThereAndLogsIt) {
  start();
  // Checked first, so that a link that never came up isn't mistaken for a meter that failed to
  // start.
  ASSERT_TRUE(central->isMIDILinkReady.get());
  EXPECT_TRUE(meter->isActive.get());
  EXPECT_EQ(meter->channelCount(), inputCount(Model::twoI2));
  ASSERT_EQ(input.openStreamCount(), 1U);
  EXPECT_EQ(input.streams()[0]->deviceID, cardID);
  EXPECT_TRUE(input.streams()[0]->started);
  const std::vector<std::string> lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Tessalumen Meter: started read-only input tap on audio device hw:CARD=Gen "
                       "(2 channels)"),
            1);

  tick();
  EXPECT_TRUE(sent().empty()); // silent channels send nothing at first
}

TEST_F(ScarlettInputMeterTest, StereoBufferMetersEvenAndOddSamplesAndNextBufferFollowsOn) {
  usb.present = {platform::USBDevice{1, focusriteVendorID, usbPID(Model::fourI4)}};
  start();
  // The buffers below carry 2 + 1 + 2 = 5 channels, and the first four expectations need a model
  // with at least four inputs.
  ASSERT_GE(meter->channelCount(), 4);
  sent();

  // Channel 0 at 0.5 (114), channel 1 at 0.1 (85); the mono buffer after them is channel 2,
  // the next stereo one channels 3 and 4.
  const std::vector<float> stereo = interleaved(2, 64, {0.5F, 0.1F});
  const std::vector<float> mono(64, 0.1F);
  const std::vector<float> stereo2 = interleaved(2, 64, {0.1F, 0.5F});
  const AudioInputBuffer buffers[] = {{stereo.data(), stereo.size(), 2},
                                      {mono.data(), mono.size(), 1},
                                      {stereo2.data(), stereo2.size(), 2}};
  ASSERT_TRUE(input.deliver(buffers));
  tick();
  std::vector<MeterPacket> expected{
      {0, 114, 114, 0}, {1, 85, 85, 0}, {2, 85, 85, 0}, {3, 85, 85, 0}};
  // The fifth channel is expected only if the model has an input for it.
  if (meter->channelCount() > 4) {
    expected.push_back({4, 114, 114, 0});
  }
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(puck.meters().at(0), (SimulatedPuck::Meter{114, 114, 0}));
}

TEST_F(ScarlettInputMeterTest, OnlyTheModelsInputsAreMeteredAndMissingOnesStaySilent) {
  start();
  ASSERT_EQ(meter->channelCount(), 2);
  // A device with more channels than the 2i2 has inputs: only the first two count.
  const std::vector<float> four = interleaved(4, 32, {0.5F, 0.5F, 0.5F, 0.5F});
  input.deliver(four, 4);
  tick();
  EXPECT_EQ(sent(), (std::vector<MeterPacket>{{0, 114, 114, 0}, {1, 114, 114, 0}}));

  // One with fewer: the missing channel has no level and sends nothing once it fell silent.
  tick();
  // Drops the zero packets that the tick above sent for both channels. Channel 1 is now already
  // silent, so its absence from the next buffer must produce nothing.
  sent();
  const std::vector<float> one(32, 0.5F);
  input.deliver(one, 1);
  tick();
  EXPECT_EQ(sent(), (std::vector<MeterPacket>{{0, 114, 114, 0}}));
}

TEST_F(ScarlettInputMeterTest, ChannelsBeyondEighteenAreNeverMetered) {
  usb.present = {platform::USBDevice{1, focusriteVendorID, usbPID(Model::eighteenI20)}};
  start();
  sent();
  // More channels than the limit of 18, all loud, so silence can't be the reason for a missing
  // packet.
  std::vector<float> values(24, 0.5F);
  input.deliver(interleaved(24, 16, values), 24);
  tick();
  const std::vector<MeterPacket> packets = sent();
  ASSERT_EQ(packets.size(), static_cast<std::size_t>(std::min(meter->channelCount(), 18)));
  // Channels count from 0, so 17 is the highest one allowed.
  EXPECT_LT(packets.back().channel, 18);
}

TEST_F(ScarlettInputMeterTest, ChannelFallingSilentGetsExactlyOneZeroPacket) {
  start();
  sent();
  // Channel 1 has been silent from the start, so it gets no packet here and no zero packet later.
  input.deliver(interleaved(2, 32, {0.5F, 0.0F}), 2);
  tick();
  EXPECT_EQ(sent(), (std::vector<MeterPacket>{{0, 114, 114, 0}}));
  tick();
  // Nothing was delivered since the previous tick, so that tick must have used up the levels
  // instead of repeating them.
  EXPECT_EQ(sent(), (std::vector<MeterPacket>{{0, 0, 0, 0}}));
  tick();
  tick();
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(puck.meters().at(0), (SimulatedPuck::Meter{0, 0, 0}));

  input.deliver(interleaved(2, 32, {0.1F, 0.0F}), 2);
  tick();
  EXPECT_EQ(sent(), (std::vector<MeterPacket>{{0, 85, 85, 0}}));
}

TEST_F(ScarlettInputMeterTest, ClipFlagFromAPeakOfExactly0966) {
  start();
  sent();
  struct Case {
    const char *name;
    float peak;
    int flags;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {{"just under", 0.965F, 0}, {"exactly", 0.966F, 1}, {"full", 1.0F, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // One sample at the peak among quiet ones: the level stays low, the clip flag still goes.
    std::vector<float> samples(2 * 512, 0.0F);
    // Index 0 is channel 0 of the first frame. Channel 1 stays at zero, hence the single packet
    // expected below.
    samples[0] = c.peak;
    input.deliver(samples, 2);
    tick();
    const std::vector<MeterPacket> packets = sent();
    ASSERT_EQ(packets.size(), 1U);
    EXPECT_EQ(packets[0].flags, c.flags);
    EXPECT_EQ(packets[0].peak, Encoder::meterByte(c.peak));
    EXPECT_LT(packets[0].level, packets[0].peak);
    // Without new samples this tick sends the closing zero packet, and sent() discards it, so the
    // next case starts from silence.
    tick();
    sent();
  }
  // An infinite sample is never clipping and shows no level.
  std::vector<float> samples(2 * 16, 0.0F);
  // Index 1 is the first sample of channel 1; channel 0 is all zeros, so neither channel may send.
  samples[1] = inf;
  input.deliver(samples, 2);
  tick();
  EXPECT_TRUE(sent().empty());
}

TEST_F(ScarlettInputMeterTest, SameInputsAgainKeepTheTapAndANewInputCountRestartsIt) {
  start();
  // streams() keeps closed streams too, so its size counts the taps opened so far, while
  // openStreamCount() covers those still open.
  ASSERT_EQ(input.streams().size(), 1U);

  // Re-delivery of the same device, model and link state.
  detector->connectedAudioDeviceID = std::string(cardID);
  detector->connectedInterface = Model::twoI2;
  central->isMIDILinkReady = true;
  run();
  EXPECT_EQ(input.streams().size(), 1U);
  EXPECT_EQ(input.openStreamCount(), 1U);

  // A model with another input count restarts it with that count and cleared levels.
  input.deliver(interleaved(2, 32, {0.5F, 0.5F}), 2);
  detector->connectedInterface = Model::fourI4;
  run();
  ASSERT_EQ(input.streams().size(), 2U);
  EXPECT_TRUE(input.streams()[0]->closed);
  EXPECT_TRUE(input.streams()[1]->started);
  EXPECT_EQ(meter->channelCount(), inputCount(Model::fourI4));
  sent();
  tick();
  EXPECT_TRUE(sent().empty()); // the old tap's levels went with it
}

TEST_F(ScarlettInputMeterTest, LinkLossStopsAtOnceWithoutPacketsAndReturnStartsAfresh) {
  start();
  sent();
  input.deliver(interleaved(2, 32, {0.5F, 0.5F}), 2);
  tick();
  // Both channels were sounding, so a meter that kept running would owe each a zero packet on the
  // next tick.
  ASSERT_EQ(sent().size(), 2U);

  ble.setInRange(puckID, false);
  run();
  EXPECT_FALSE(meter->isActive.get());
  EXPECT_EQ(input.openStreamCount(), 0U);
  tick();
  tick();
  EXPECT_TRUE(sent().empty()); // no closing zero packet after a stop

  ble.setInRange(puckID, true);
  run();
  EXPECT_TRUE(meter->isActive.get());
  EXPECT_EQ(input.openStreamCount(), 1U);
  tick();
  EXPECT_TRUE(sent().empty()); // counted silent again: no zero packet either
}

TEST_F(ScarlettInputMeterTest, NoDeviceOrNoModelMeansNoTap) {
  audio.devices.clear();
  start();
  EXPECT_FALSE(meter->isActive.get());
  // Without a device the meter doesn't even try to open the input.
  EXPECT_EQ(input.openCalls, 0);

  audio.setDevices({platform::AudioDevice{cardID, "Scarlett 2i2 4th Gen", std::nullopt}});
  run();
  EXPECT_TRUE(meter->isActive.get());
  // Emptied before setDevices(), so both lists are already empty when the loop handles the audio
  // change.
  usb.present.clear();
  audio.setDevices({});
  run();
  EXPECT_FALSE(meter->isActive.get());
}

TEST_F(ScarlettInputMeterTest, OpenAndStartFailuresAreLoggedAndLeaveTheMeterIdle) {
  struct Case {
    const char *name;
    // An empty failure lets that step succeed. An empty line means the log text isn't compared,
    // though the check against a "started" line still applies.
    std::optional<AudioInputFailure> openFailure, startFailure;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"no input", AudioInputFailure{AudioInputError::noInput, 0}, std::nullopt, std::nullopt},
      {"open", AudioInputFailure{AudioInputError::openFailed, 8}, std::nullopt,
       "Tessalumen Meter: the audio input could not be opened (8)"},
      {"busy", AudioInputFailure{AudioInputError::busy, -16}, std::nullopt,
       "Tessalumen Meter: hw:CARD=Gen is busy: the audio device is in use by another program; "
       "input meters paused"},
      {"start", std::nullopt, AudioInputFailure{AudioInputError::startFailed, -16},
       "Tessalumen Meter: the audio input could not be started (-16)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    input.openFailure = c.openFailure;
    input.startFailure = c.startFailure;
    // Cleared per case, so that the last line belongs to this attempt and not to the one before.
    log.clear();
    // The first case builds the whole stack; later ones replace just the meter, which tries the
    // input anew when it starts.
    if (!central) {
      start();
    } else {
      meter.reset();
      startMeter();
    }
    EXPECT_FALSE(meter->isActive.get());
    // In the "start" case the open succeeds and the start fails, so this also checks that the
    // opened stream is closed again.
    EXPECT_EQ(input.openStreamCount(), 0U);
    if (c.line) {
      EXPECT_EQ(log.lines().back(), *c.line);
    }
    for (const std::string &line : log.lines()) {
      EXPECT_EQ(line.find("started read-only"), std::string::npos);
    }
  }
}

TEST_F(ScarlettInputMeterTest, PermissionIsAskedOnceAndARefusalIsLogged) {
  // Set before start(), because the meter asks for permission as soon as it has its inputs.
  permission.authorization = platform::AudioInputAuthorization::notDetermined;
  start();
  EXPECT_EQ(permission.requests, 1);
  detector->connectedInterface = Model::twoI2; // inputs change while the prompt is open
  run();
  EXPECT_EQ(permission.requests, 1);
  EXPECT_FALSE(meter->isActive.get());

  permission.answer(false);
  run();
  EXPECT_TRUE(meter->permissionDenied.get());
  EXPECT_EQ(log.lines().back(),
            "Tessalumen Meter: audio input permission denied; input meters disabled");

  // Allowed later in the system's settings: the next input change starts the tap.
  permission.authorization = platform::AudioInputAuthorization::authorized;
  // The value is unchanged, yet assigning it still makes the meter look at its inputs and the
  // permission again.
  detector->connectedInterface = Model::twoI2;
  run();
  EXPECT_TRUE(meter->isActive.get());
  EXPECT_FALSE(meter->permissionDenied.get());

  permission.authorization = platform::AudioInputAuthorization::denied;
  // Any input will do as the trigger; here it is the link state. The running tap stops, and the
  // request count stays at 1 because a denied state doesn't prompt.
  central->isMIDILinkReady = true;
  run();
  EXPECT_TRUE(meter->permissionDenied.get());
  EXPECT_FALSE(meter->isActive.get());
  EXPECT_EQ(permission.requests, 1);
}

TEST_F(ScarlettInputMeterTest, GrantAtThePromptStartsTheTap) {
  permission.authorization = platform::AudioInputAuthorization::notDetermined;
  start();
  // No input changes after this, so the answer alone has to start the tap.
  permission.answer(true);
  run();
  EXPECT_TRUE(meter->isActive.get());
  EXPECT_FALSE(meter->permissionDenied.get());
}

} // namespace
} // namespace dialgrove
