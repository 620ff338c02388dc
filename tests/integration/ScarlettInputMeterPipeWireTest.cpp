// The input meter on the Linux audio input against a real PipeWire server and session manager of
// the test's own: the interface's source node is a virtual source fed a tone at a known level,
// and the meter's packets to the puck must show that level while another program records the
// same source. The stream must stay on that node: never the default source, never moved.

#include "platform/linux/AudioInput.h"
#include "platform/linux/PipeWireAudioInput.h"

#include "PipeWireSession.h"
#include "TempFolder.h"
#include "ToneMeter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace dialgrove {
namespace {

using testing::PipeWireSession;

const std::string cardID = "DialgroveTone";
const std::string deviceID = "hw:CARD=" + cardID;
const std::string sourceName = "dialgrove-test-scarlett";
const std::string decoyName = "dialgrove-test-microphone";
const std::string playerName = "dialgrove-test-tone";

class ScarlettInputMeterPipeWireTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(session.ready()) << session.error();
    // The interface's source, standing for the card's node as the session manager makes it, and
    // a microphone the session ranks higher, so that it is the default source.
    ASSERT_EQ(createSource(sourceName, "node.description=\"Scarlett 2i2 4th Gen\" "
                                       "api.alsa.card.id=" +
                                           cardID + " priority.session=1000"),
              0);
    ASSERT_EQ(createSource(decoyName, "priority.session=3000"), 0);
    ASSERT_TRUE(PipeWireSession::waitUntil([this] { return defaultSource() == decoyName; }, 10.0))
        << "the microphone never became the default source\n"
        << session.serverLog();
    playTone();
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
    testing::writeTone(tone, 30.0);
    player = session.spawn(
        {"pw-play", "--target", "0", "-P", "{ node.name=" + playerName + " }", tone.string()},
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

  PipeWireSession session;
  std::unique_ptr<testing::ChildProcess> player;
  platform::linux::AudioInput input;
  testing::ToneMeterRig rig{input, deviceID};
};

// A property pw-dump prints as a boolean or as text.
bool flag(const nlohmann::json &props, const std::string &key) {
  if (!props.contains(key))
    return false;
  const auto &value = props.at(key);
  return value.is_boolean() ? value.get<bool>() : value.is_string() && value == "true";
}

TEST_F(ScarlettInputMeterPipeWireTest, MetersTheToneWhileAnotherProgramRecordsTheSameSource) {
  const auto recording = session.folder() / "recorded.wav";
  auto recorder = session.spawn({"pw-record", "--target", sourceName, "--format", "f32",
                                 "--channels", "2", recording.string()},
                                "pw-record");
  rig.startMeter();
  ASSERT_TRUE(rig.meter->isActive.get())
      << testing::readFile(session.folder() / "pw-record.log") << session.serverLog();
  EXPECT_EQ(rig.expectToneOnThePuck(10, 150), 10) << "the meter never showed the tone\n"
                                                  << session.serverLog();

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
  testing::expectToneRecorded(recording);
}

TEST_F(ScarlettInputMeterPipeWireTest, TheStreamStaysOffTheDefaultWhenItsSourceGoes) {
  rig.startMeter();
  ASSERT_TRUE(rig.meter->isActive.get()) << session.serverLog();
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
