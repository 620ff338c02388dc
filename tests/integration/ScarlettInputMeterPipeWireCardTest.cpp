// The input meter through PipeWire on a real ALSA card, as on a desktop: a loopback card
// (snd-aloop) stands for the interface, the test's own pipewire and wireplumber pick it up as
// they would a Scarlett, and a tone at a known level is played into the card's other end with
// aplay, past the sound server. The companion's audio input (its own choice of backend) must
// find the card's source node from the card list's device id, show the tone's level on the puck
// while pw-record records the same node, and leave the card to the sound server: the meter's
// process opens no ALSA device, and its stream asks for nothing exclusive. These need the
// loopback card, which the device lab loads (Lab.AudioPipeWire); elsewhere they skip.

#include "platform/linux/AudioDevices.h"
#include "platform/linux/AudioInput.h"
#include "platform/linux/PipeWireAudioInput.h"

#include "ChildProcess.h"
#include "PipeWireSession.h"
#include "ToneMeter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using testing::ChildProcess;
using testing::PipeWireSession;

const std::string deviceID = "hw:CARD=Loopback";
// What is played on the loopback's device 1 is captured on its device 0, which the session
// manager's card profile opens for the card's source.
const std::string playbackDevice = "plughw:CARD=Loopback,DEV=1,SUBDEV=0";

bool loopbackCard() {
  return std::filesystem::exists("/proc/asound/Loopback");
}

// A property pw-dump prints as a boolean or as text.
bool flag(const nlohmann::json &props, const std::string &key) {
  if (!props.contains(key))
    return false;
  const auto &value = props.at(key);
  return value.is_boolean() ? value.get<bool>() : value.is_string() && value == "true";
}

// The ALSA devices this process has open ("/dev/snd/pcmC0D0c", ...).
std::vector<std::string> openPCMDevices() {
  std::vector<std::string> open;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with("/dev/snd/pcm"))
      open.push_back(target.string());
  }
  return open;
}

// The process holding a substream of the loopback's capture device 0, -1 when none does.
pid_t captureOwner(const std::string &substream) {
  const std::string status =
      testing::readFile("/proc/asound/Loopback/pcm0c/" + substream + "/status");
  const auto at = status.find("owner_pid");
  if (at == std::string::npos)
    return -1;
  const auto colon = status.find(':', at);
  return colon == std::string::npos ? -1 : std::stoi(status.substr(colon + 1));
}

class ScarlettInputMeterPipeWireCardTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!loopbackCard())
      GTEST_SKIP() << "no snd-aloop card here; the device lab loads one";
    ASSERT_TRUE(session.ready()) << session.error();
    ASSERT_TRUE(PipeWireSession::waitUntil(
        [this] { return !cardNodeName("Audio/Source", ".analog-stereo").empty(); }, 15.0))
        << "wireplumber made no source node for the loopback card\n"
        << session.toolOutput({"pw-cli", "ls", "Node"}) << session.serverLog();
    // ALSA's configuration of the loopback card makes its "front" device, which the session
    // manager opens for the card's sink and source alike, a software volume on one control,
    // "PCM Playback Volume". The session manager takes that for the sink's hardware volume and
    // sets it to its default for a new output (0.4 cubed), which scales the source too. Turned
    // to full, as a user would, the tone reaches the source at its level.
    const int sink = nodeID("Audio/Sink", ".analog-stereo");
    ASSERT_GE(sink, 0) << session.toolOutput({"pw-cli", "ls", "Node"});
    ASSERT_EQ(session.tool({"wpctl", "set-volume", std::to_string(sink), "1.0"}), 0);
    ASSERT_TRUE(PipeWireSession::waitUntil(
        [this] {
          return session
                     .toolOutput({"amixer", "-c", "Loopback", "cget", "name=PCM Playback Volume"})
                     .find(": values=255,255") != std::string::npos;
        },
        5.0))
        << session.toolOutput({"amixer", "-c", "Loopback", "contents"});
  }

  nlohmann::json dump() {
    return nlohmann::json::parse(session.toolOutput({"pw-dump"}), nullptr, false);
  }

  // The session manager's object for the loopback card of that type and class whose name ends
  // in `suffix`; null when there is none.
  nlohmann::json cardObject(const std::string &type, const std::string &mediaClass,
                            const std::string &suffix) {
    const nlohmann::json objects = dump();
    if (!objects.is_array())
      return {};
    for (const auto &object : objects) {
      if (object.value("type", "") != type)
        continue;
      const auto &props = object["info"]["props"];
      const std::string name =
          props.value(type == "PipeWire:Interface:Device" ? "device.name" : "node.name", "");
      if (props.value("media.class", "") == mediaClass &&
          props.value("api.alsa.card.name", "") == "Loopback" && name.ends_with(suffix))
        return object;
    }
    return {};
  }
  std::string cardNodeName(const std::string &mediaClass, const std::string &suffix) {
    const nlohmann::json node = cardObject("PipeWire:Interface:Node", mediaClass, suffix);
    return node.is_object() ? node["info"]["props"].value("node.name", "") : "";
  }
  int nodeID(const std::string &mediaClass, const std::string &suffix) {
    const nlohmann::json node = cardObject("PipeWire:Interface:Node", mediaClass, suffix);
    return node.is_object() ? node.value("id", -1) : -1;
  }

  struct Graph {
    std::map<std::string, nlohmann::json> nodes;
    std::multimap<std::string, std::string> links; // output node name to input node name
    std::map<std::string, std::string> defaults;   // "default.audio.source" to a node name
  };
  Graph graph() {
    Graph g;
    const nlohmann::json objects = dump();
    if (!objects.is_array())
      return g;
    std::map<int, std::string> names;
    for (const auto &object : objects) {
      const std::string type = object.value("type", "");
      if (type == "PipeWire:Interface:Node") {
        const auto &props = object["info"]["props"];
        names[object.value("id", -1)] = props.value("node.name", "");
        g.nodes[props.value("node.name", "")] = props;
      } else if (type == "PipeWire:Interface:Metadata" &&
                 object["props"].value("metadata.name", "") == "default") {
        for (const auto &entry : object.value("metadata", nlohmann::json::array())) {
          if (entry["value"].is_object())
            g.defaults[entry.value("key", "")] = entry["value"].value("name", "");
        }
      }
    }
    for (const auto &object : objects) {
      if (object.value("type", "") != "PipeWire:Interface:Link")
        continue;
      const auto &info = object["info"];
      g.links.emplace(names[info.value("output-node-id", -1)],
                      names[info.value("input-node-id", -1)]);
    }
    return g;
  }

  // The nodes linked out of `node`, and those linked into it, by name.
  static std::set<std::string> linkedFrom(const Graph &g, const std::string &node) {
    std::set<std::string> into;
    const auto [from, to] = g.links.equal_range(node);
    for (auto it = from; it != to; ++it)
      into.insert(it->second);
    return into;
  }
  static std::set<std::string> linkedInto(const Graph &g, const std::string &node) {
    std::set<std::string> out;
    for (const auto &[output, input] : g.links)
      if (input == node)
        out.insert(output);
    return out;
  }

  // The meter on the companion's audio input, with pw-record recording two channels of
  // `source` (named by `channelMap`) and the tone played into the card's other end; then the
  // graph, the card's owner and the recording are checked.
  void meterWhilePwRecordRecords(const std::string &source, const std::string &channelMap) {
    // The id the meter is given is the card list's own for this card.
    platform::linux::AudioDevices cards(rig.loop);
    const auto listed = cards.list();
    ASSERT_TRUE(listed.has_value());
    ASSERT_TRUE(std::any_of(listed->begin(), listed->end(),
                            [](const platform::AudioDevice &d) { return d.id == deviceID; }))
        << "the card list has no " << deviceID;
    ASSERT_TRUE(platform::linux::PipeWireAudioInput::serverAnswers(std::chrono::seconds(2)));

    const auto tone = session.folder() / "tone.wav";
    const auto recording = session.folder() / "recorded.wav";
    testing::writeTone(tone, 30.0);
    auto recorder = session.spawn({"pw-record", "--target", source, "--format", "f32", "--channels",
                                   "2", "--channel-map", channelMap, recording.string()},
                                  "pw-record");
    rig.startMeter();
    ASSERT_TRUE(rig.meter->isActive.get())
        << ::testing::PrintToString(rig.log.lines()) << session.serverLog();
    // The player comes last: the loopback holds its two ends to one configuration, which the
    // sound server, opening the capture end first, chooses; aplay's plug converts to it.
    ChildProcess player("aplay", {}, session.folder() / "aplay.log",
                        {"-q", "-D", playbackDevice, tone.string()});
    EXPECT_EQ(rig.expectToneOnThePuck(10, 150), 10)
        << "the meter never showed the tone\naplay: " << player.log()
        << "\npw-record: " << recorder->log() << session.serverLog();

    // The meter's stream and pw-record's both take the card's source, each a capture stream of
    // its own; the meter's asks for nothing exclusive, stays on that node and is no default.
    const Graph g = graph();
    ASSERT_TRUE(g.nodes.contains("dialgrove-input-meter"))
        << session.toolOutput({"pw-cli", "ls", "Node"});
    const auto &props = g.nodes.at("dialgrove-input-meter");
    EXPECT_EQ(props.value("media.class", ""), "Stream/Input/Audio");
    EXPECT_TRUE(flag(props, "node.dont-reconnect"));
    EXPECT_FALSE(flag(props, "node.exclusive"));
    EXPECT_EQ(linkedInto(g, "dialgrove-input-meter"), std::set<std::string>{source});
    const std::set<std::string> readers = linkedFrom(g, source);
    EXPECT_TRUE(readers.contains("dialgrove-input-meter"));
    EXPECT_EQ(readers.size(), 2U) << "the card's source feeds the meter and pw-record";
    for (const auto &[key, node] : g.defaults)
      EXPECT_NE(node, "dialgrove-input-meter") << key;

    // The card is the sound server's: its capture is held by pipewire, and the meter's process
    // has no ALSA device open.
    EXPECT_EQ(captureOwner("sub0"), session.serverPid());
    EXPECT_EQ(openPCMDevices(), std::vector<std::string>{});

    // pw-record recorded the tone all along.
    ASSERT_TRUE(recorder->alive()) << recorder->log();
    recorder->signal(SIGINT);
    ASSERT_TRUE(recorder->waitForExit(5.0).has_value());
    testing::expectToneRecorded(recording);
    EXPECT_TRUE(player.alive()) << "aplay: " << player.log();
  }

  PipeWireSession session;
  platform::linux::AudioInput input;
  testing::ToneMeterRig rig{input, deviceID};
};

// The card as the session manager sets it up: its "Analog Stereo" source, FL and FR.
TEST_F(ScarlettInputMeterPipeWireCardTest, MetersTheCardsSourceWhilePwRecordRecordsItToo) {
  meterWhilePwRecordRecords(cardNodeName("Audio/Source", ".analog-stereo"), "FL,FR");
}

// The card in the "Pro Audio" profile, which a user picks to reach every input: a source per
// capture device, each with all of its channels as AUX0, AUX1, ... The meter takes the first
// capture device's and meters its first channels in order.
TEST_F(ScarlettInputMeterPipeWireCardTest, MetersTheCardInTheProAudioProfile) {
  const nlohmann::json device = cardObject("PipeWire:Interface:Device", "Audio/Device", "");
  ASSERT_TRUE(device.is_object()) << session.toolOutput({"pw-cli", "ls", "Device"});
  int profile = -1;
  for (const auto &p : device["info"]["params"].value("EnumProfile", nlohmann::json::array()))
    if (p.value("name", "") == "pro-audio")
      profile = p.value("index", -1);
  ASSERT_GE(profile, 0) << device["info"]["params"].dump();
  ASSERT_EQ(session.tool({"wpctl", "set-profile", std::to_string(device.value("id", -1)),
                          std::to_string(profile)}),
            0);
  ASSERT_TRUE(PipeWireSession::waitUntil(
      [this] {
        return !cardNodeName("Audio/Source", ".pro-input-0").empty() &&
               !cardNodeName("Audio/Source", ".pro-input-1").empty() &&
               cardNodeName("Audio/Source", ".analog-stereo").empty();
      },
      10.0))
      << session.toolOutput({"pw-cli", "ls", "Node"});
  const nlohmann::json source =
      cardObject("PipeWire:Interface:Node", "Audio/Source", ".pro-input-0");
  const int channels = source["info"]["props"].value("audio.channels", 0);
  ASSERT_GT(channels, 2) << source["info"]["props"].dump();
  meterWhilePwRecordRecords(source["info"]["props"].value("node.name", ""), "AUX0,AUX1");
}

} // namespace
} // namespace dialgrove
