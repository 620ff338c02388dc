// The input meter on the Linux audio input against a real PipeWire server and session manager of
// the test's own: the interface's source node is a virtual source fed a tone at a known level,
// and the meter's packets to the puck must show that level while another program records the
// same source. The stream must stay on that node: never the default source, never moved.

#include "companion/PuckCentral.h"
#include "companion/ScarlettInputMeter.h"
#include "core/BLEMIDIHostEncoder.h"
#include "platform/fake/AudioInputPermission.h"
#include "platform/linux/AudioInput.h"
#include "platform/linux/PipeWireAudioInput.h"

#include "PipeWireSession.h"
#include "PuckStack.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace dialgrove {
namespace {

using platform::fake::SimulatedPuck;
using testing::PipeWireSession;
namespace Encoder = BLEMIDIHostEncoder;

const std::string cardID = "DialgroveTone";
const std::string deviceID = "hw:CARD=" + cardID;
const std::string sourceName = "dialgrove-test-scarlett";
const std::string decoyName = "dialgrove-test-microphone";
const std::string playerName = "dialgrove-test-tone";
constexpr unsigned rate = 48000;
// The tone: 1 kHz, 0.5 (-6 dBFS) on the left input, 0.1 (-20 dBFS) on the right.
constexpr float leftAmplitude = 0.5F;
constexpr float rightAmplitude = 0.1F;
// Meter bytes are 60 dB over 127 steps (0.47 dB each): the meter may be one step off the tone's
// level, for a window that caught the start or the end of a cycle.
constexpr int toleranceSteps = 1;

// A 32-bit float stereo WAV file of the tone, `seconds` long.
void writeTone(const std::filesystem::path &path, double seconds) {
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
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
  put32(rate);
  put32(rate * 2 * 4);
  put16(2 * 4);
  put16(32);
  out.write("data", 4);
  put32(dataBytes);
  for (std::uint32_t f = 0; f < frames; ++f) {
    const double phase = 2.0 * std::numbers::pi * 1000.0 * f / rate;
    const float s = static_cast<float>(std::sin(phase));
    const float frame[2] = {leftAmplitude * s, rightAmplitude * s};
    out.write(reinterpret_cast<const char *>(frame), sizeof(frame));
  }
}

// The RMS of each channel of a float WAV file that pw-record wrote, over its last half (the
// start may hold silence before the link came up); absent when it is not such a file.
std::optional<std::vector<double>> recordedRMS(const std::filesystem::path &path) {
  const std::string bytes = testing::readFile(path);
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
  const std::size_t samples = (bytes.size() - data - 8) / 4;
  const std::size_t frames = samples / channels;
  if (frames < 2 * rate / 10)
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

class ScarlettInputMeterPipeWireTest : public ::testing::Test,
                                       protected testing::PuckFakes<> {
protected:
  ScarlettInputMeterPipeWireTest() : PuckFakes(puckOptions()) {}

  static SimulatedPuck::Options puckOptions() {
    SimulatedPuck::Options options;
    options.identifier = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    return options;
  }

  void SetUp() override {
    ASSERT_TRUE(session.ready()) << session.error();
    // The interface's source, standing for the card's node as the session manager makes it, and
    // a microphone the session ranks higher, so that it is the default source.
    ASSERT_EQ(createSource(sourceName, "node.description=\"Scarlett 2i2 4th Gen\" "
                                       "api.alsa.card.id=" +
                                           cardID + " priority.session=1000"),
              0);
    ASSERT_EQ(createSource(decoyName, "priority.session=3000"), 0);
    ASSERT_TRUE(PipeWireSession::waitUntil(
        [this] { return defaultSource() == decoyName; }, 10.0))
        << "the microphone never became the default source\n"
        << session.serverLog();
    playTone();

    ble.add(puck);
    audio.devices = {platform::AudioDevice{deviceID, "Scarlett 2i2 4th Gen",
                                           "Focusrite Scarlett 2i2 4th Gen at usb-1"}};
    usb.present = {platform::USBDevice{1, focusriteVendorID, usbPID(Model::twoI2)}};
  }

  int createSource(const std::string &name, const std::string &properties) {
    return session.tool({"pw-cli", "create-node", "adapter",
                         "{ factory.name=support.null-audio-sink node.name=" + name +
                             " media.class=Audio/Source/Virtual audio.position=[FL FR] "
                             "object.linger=true " +
                             properties + " }"});
  }

  // The tone, linked by hand into the source's inputs (a player is not linked to a source by
  // the session manager).
  void playTone() {
    const auto tone = session.folder() / "tone.wav";
    writeTone(tone, 30.0);
    player = session.spawn({"pw-play", "--target", "0", "-P", "{ node.name=" + playerName + " }",
                            tone.string()},
                           "pw-play");
    for (const char *channel : {"FL", "FR"}) {
      ASSERT_TRUE(PipeWireSession::waitUntil(
          [&] {
            return session.tool({"pw-link", playerName + ":output_" + channel,
                                 sourceName + ":input_" + channel}) == 0;
          },
          10.0))
          << "the tone could not be linked to the source\n"
          << session.serverLog();
    }
  }

  nlohmann::json dump() {
    return nlohmann::json::parse(session.toolOutput({"pw-dump"}), nullptr, false);
  }

  std::string defaultSource() {
    const nlohmann::json objects = dump();
    if (!objects.is_array())
      return "";
    for (const auto &object : objects) {
      if (object.value("type", "") != "PipeWire:Interface:Metadata" ||
          object["props"].value("metadata.name", "") != "default")
        continue;
      for (const auto &entry : object.value("metadata", nlohmann::json::array())) {
        if (entry.value("key", "") == "default.audio.source" && entry["value"].is_object())
          return entry["value"].value("name", "");
      }
    }
    return "";
  }

  // The properties of every node by name, and the names of the nodes linked into the node
  // called `inputNode`.
  struct Graph {
    std::map<std::string, nlohmann::json> nodes;
    std::map<std::string, int> ids;
    std::set<std::string> linkedInto;
  };
  Graph graph(const std::string &inputNode) {
    Graph g;
    const nlohmann::json objects = dump();
    std::map<int, std::string> names;
    for (const auto &object : objects) {
      if (object.value("type", "") == "PipeWire:Interface:Node") {
        const auto &props = object["info"]["props"];
        names[object.value("id", -1)] = props.value("node.name", "");
        g.nodes[props.value("node.name", "")] = props;
        g.ids[props.value("node.name", "")] = object.value("id", -1);
      }
    }
    for (const auto &object : objects) {
      if (object.value("type", "") != "PipeWire:Interface:Link")
        continue;
      const auto &info = object["info"];
      if (names[info.value("input-node-id", -1)] == inputNode)
        g.linkedInto.insert(names[info.value("output-node-id", -1)]);
    }
    return g;
  }

  void startMeter() {
    detector = std::make_unique<ScarlettUSBDetector>(loop, usb, audio, log);
    central = std::make_unique<PuckCentral>(loop, ble, store, midi, wake, log, *detector);
    meter = std::make_unique<ScarlettInputMeter>(loop, *detector, *central, input, permission, log);
    meter->start();
    loop.runUntilIdle();
  }

  // One tick of the meter after a real stretch of audio.
  void tickAfterAudio() {
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    loop.advance(ScarlettInputMeter::tickSeconds);
  }

  PipeWireSession session;
  std::unique_ptr<testing::ChildProcess> player;
  platform::linux::AudioInput input;
  platform::fake::AudioInputPermission permission;
  std::unique_ptr<ScarlettUSBDetector> detector;
  std::unique_ptr<PuckCentral> central;
  std::unique_ptr<ScarlettInputMeter> meter;
};

// A property pw-dump prints as a boolean or as text.
bool flag(const nlohmann::json &props, const std::string &key) {
  if (!props.contains(key))
    return false;
  const auto &value = props.at(key);
  return value.is_boolean() ? value.get<bool>() : value.is_string() && value == "true";
}

int meterStep(float linear) {
  return Encoder::meterByte(linear);
}

TEST_F(ScarlettInputMeterPipeWireTest, MetersTheToneWhileAnotherProgramRecordsTheSameSource) {
  const auto recording = session.folder() / "recorded.wav";
  auto recorder = session.spawn({"pw-record", "--target", sourceName, "--format", "f32",
                                 "--channels", "2", recording.string()},
                                "pw-record");
  startMeter();
  ASSERT_TRUE(meter->isActive.get()) << testing::readFile(session.folder() / "pw-record.log")
                                     << session.serverLog();

  // The tone's RMS is its amplitude over the square root of two, its peak the amplitude.
  const int leftLevel = meterStep(leftAmplitude / std::numbers::sqrt2_v<float>);
  const int leftPeak = meterStep(leftAmplitude);
  const int rightLevel = meterStep(rightAmplitude / std::numbers::sqrt2_v<float>);
  const int rightPeak = meterStep(rightAmplitude);
  int steadyTicks = 0;
  for (int tick = 0; tick < 150 && steadyTicks < 10; ++tick) {
    tickAfterAudio();
    const auto &meters = puck.meters();
    if (!meters.contains(0) || !meters.contains(1) || meters.at(0).level == 0)
      continue;
    ++steadyTicks;
    SCOPED_TRACE("tick " + std::to_string(tick));
    EXPECT_NEAR(meters.at(0).level, leftLevel, toleranceSteps);
    EXPECT_NEAR(meters.at(0).peak, leftPeak, toleranceSteps);
    EXPECT_NEAR(meters.at(1).level, rightLevel, toleranceSteps);
    EXPECT_NEAR(meters.at(1).peak, rightPeak, toleranceSteps);
    EXPECT_EQ(meters.at(0).flags, 0);
  }
  EXPECT_EQ(steadyTicks, 10) << "the meter never showed the tone\n" << session.serverLog();

  // The meter's stream: a capture stream on the interface's source alone, asking nothing
  // exclusive, not moved by the session, and the default source is still the microphone.
  const Graph g = graph("dialgrove-input-meter");
  ASSERT_TRUE(g.nodes.contains("dialgrove-input-meter"));
  const auto &props = g.nodes.at("dialgrove-input-meter");
  EXPECT_EQ(props.value("media.class", ""), "Stream/Input/Audio");
  EXPECT_TRUE(flag(props, "node.dont-reconnect"));
  EXPECT_FALSE(flag(props, "node.exclusive"));
  EXPECT_EQ(g.linkedInto, std::set<std::string>{sourceName});
  EXPECT_EQ(defaultSource(), decoyName);

  // The other program recorded the tone all along.
  ASSERT_TRUE(recorder->alive()) << recorder->log();
  recorder->signal(SIGINT);
  ASSERT_TRUE(recorder->waitForExit(5.0).has_value());
  const auto rms = recordedRMS(recording);
  ASSERT_TRUE(rms.has_value()) << recorder->log();
  ASSERT_EQ(rms->size(), 2U);
  EXPECT_NEAR((*rms)[0], leftAmplitude / std::numbers::sqrt2, 0.01);
  EXPECT_NEAR((*rms)[1], rightAmplitude / std::numbers::sqrt2, 0.01);
}

TEST_F(ScarlettInputMeterPipeWireTest, TheStreamStaysOffTheDefaultWhenItsSourceGoes) {
  startMeter();
  ASSERT_TRUE(meter->isActive.get()) << session.serverLog();
  ASSERT_EQ(graph("dialgrove-input-meter").linkedInto, std::set<std::string>{sourceName});

  const int source = graph(sourceName).ids.at(sourceName);
  ASSERT_EQ(session.tool({"pw-cli", "destroy", std::to_string(source)}), 0);
  ASSERT_TRUE(PipeWireSession::waitUntil(
      [this] { return !graph("dialgrove-input-meter").nodes.contains(sourceName); }, 5.0));
  // Give the session manager time to act on the lost link, then look: no link to anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Graph g = graph("dialgrove-input-meter");
  EXPECT_TRUE(g.linkedInto.empty()) << *g.linkedInto.begin();
  EXPECT_EQ(defaultSource(), decoyName);

  // A fresh open finds no source for the card rather than taking another.
  platform::linux::PipeWireAudioInput pipeWire;
  auto opened = pipeWire.open(deviceID, [](std::span<const platform::AudioInputBuffer>) {});
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().error, platform::AudioInputError::noInput);
}

// Without a server in the runtime folder the Linux input goes to ALSA, at once.
TEST(AudioInputBackendChoiceTest, PipeWireOnlyWhenAServerAnswers) {
  PipeWireSession session;
  ASSERT_TRUE(session.ready()) << session.error();
  EXPECT_TRUE(platform::linux::PipeWireAudioInput::serverAnswers(std::chrono::seconds(2)));

  testing::TempFolder empty;
  ::chmod(empty.path().c_str(), 0700);
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
  ::setenv("XDG_RUNTIME_DIR", empty.path().c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::linux::PipeWireAudioInput::serverAnswers(std::chrono::seconds(2)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

} // namespace
} // namespace dialgrove
