// dialgrove sync, the whole companion headless, against the FC2 stand-in process and the
// simulated puck: what the stand-in changes, and the simulated interface coming and going, reach
// the knob, in the knob's own terms.

#include "core/FC2LevelTaper.h"

#include "CliHome.h"
#include "EmulatorProcess.h"
#include "RunCli.h"
#include "TestApplication.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dialgrove {
namespace {

using testing::pumpUntil;
using testing::runDialgrove;

// The lines that stand for something the knob received (not the link, interface or port state).
bool isKnobLine(const nlohmann::json &line) {
  static const char *const knobEvents[] = {"knob", "label", "hostStatus", "meter", "packet"};
  return std::find(std::begin(knobEvents), std::end(knobEvents), line.value("event", "")) !=
         std::end(knobEvents);
}

std::vector<nlohmann::json> jsonLines(const std::string &out) {
  std::vector<nlohmann::json> result;
  for (const std::string &line : testing::lines(out)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << line;
    result.push_back(std::move(j));
  }
  return result;
}

std::vector<nlohmann::json> eventsNamed(const std::vector<nlohmann::json> &lines,
                                        const std::string &event) {
  std::vector<nlohmann::json> result;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(result),
               [&](const nlohmann::json &j) { return j.value("event", "") == event; });
  return result;
}

class SyncCliTest : public ::testing::Test {
protected:
  ~SyncCliTest() override {
    if (sync.state() != QProcess::NotRunning) {
      sync.terminate();
      if (!sync.waitForFinished(3000)) {
        sync.kill();
        sync.waitForFinished(3000);
      }
    }
  }

  void startSync(const std::vector<std::string> &arguments) {
    QStringList args;
    for (const std::string &a : arguments) {
      args << QString::fromStdString(a);
    }
    QObject::connect(&sync, &QProcess::readyReadStandardOutput, [this] {
      buffer += sync.readAllStandardOutput().toStdString();
      std::size_t newline = 0;
      while ((newline = buffer.find('\n')) != std::string::npos) {
        auto line = nlohmann::json::parse(buffer.substr(0, newline), nullptr, false);
        if (line.is_discarded()) {
          ADD_FAILURE() << "not JSON: " << buffer.substr(0, newline);
        } else {
          lines.push_back(std::move(line));
        }
        buffer.erase(0, newline + 1);
      }
    });
    sync.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sync.start(QStringLiteral(DIALGROVE_CLI), args);
    ASSERT_TRUE(sync.waitForStarted(5000));
  }
  // The index of the first line from `from` on equal to `expected`; SIZE_MAX when none came.
  std::size_t waitForLine(const nlohmann::json &expected, double seconds, std::size_t from = 0) {
    std::size_t found = SIZE_MAX;
    pumpUntil(
        [&] {
          for (std::size_t i = from; i < lines.size(); ++i) {
            if (lines[i] == expected) {
              found = i;
              return true;
            }
          }
          return false;
        },
        seconds);
    return found;
  }

  testing::TestApplication app{"synccli"};
  testing::CliHome folder;
  std::string tool = (folder.path() / "dns-sd").string();
  QProcess sync;
  std::string buffer;
  std::vector<nlohmann::json> lines;
};

TEST_F(SyncCliTest, GainsAndChannelNamesFromTheStandInReachTheSimulatedKnob) {
  const auto identity = runDialgrove({"fc2", "identity"});
  ASSERT_EQ(identity.status, 0) << identity.err;
  const std::string key = identity.out.substr(0, 64);
  testing::EmulatorProcess emulator(
      {.dnsSDTool = tool, .approve = {key}, .home = folder.path().string()});
  ASSERT_TRUE(emulator.ready());

  startSync({"sync", "--simulated-puck", "--assume-paired", "--dns-sd-tool", tool,
             "--simulated-interface", "2i2", "--seconds", "30"});
  ASSERT_NE(waitForLine({{"event", "status"}, {"status", "synced"}}, 15.0), SIZE_MAX);
  // The stand-in's analogue 1 starts at -6 dB; the link up, the knob is told so.
  const nlohmann::json start{{"event", "knob"}, {"cc", 20}, {"value", FC2LevelTaper::mixerCC(-6)}};
  ASSERT_NE(waitForLine(start, 5.0), SIZE_MAX);

  const std::size_t before = lines.size();
  emulator.command("gain 212 -20");
  EXPECT_NE(waitForLine({{"event", "knob"}, {"cc", 20}, {"value", 33}}, 5.0, before), SIZE_MAX);

  emulator.command("rename 128 Vocal");
  EXPECT_NE(
      waitForLine({{"event", "label"}, {"kind", "analogueInput"}, {"index", 0}, {"text", "Vocal"}},
                  5.0, before),
      SIZE_MAX);

  // FC2 runs, the interface is there and the link is synced: ready, with the synced flag.
  EXPECT_NE(waitForLine({{"event", "hostStatus"}, {"state", "ready"}, {"flags", 1}}, 5.0),
            SIZE_MAX);
}

// Without FC2: the knob's first seconds after link-ready (up to the first 3 s tick), and input
// lines that are not commands are reported while the session goes on.
TEST_F(SyncCliTest, TheFirstSecondAfterLinkReadyAndBadInputLines) {
  const auto settings = folder.path() / "settings.xml";
  {
    std::ofstream file(settings);
    file << R"(<?xml version="1.0" encoding="UTF-8"?><Settings><Device productId="33305"><Inputs>)"
            R"(<MonoEntry inputId="128" customName="Vocal"/></Inputs></Device></Settings>)";
  }
  const auto run = runDialgrove({"sync", "--simulated-puck", "--settings-file", settings.string(),
                                 "--simulated-interface", "2i2", "--dns-sd-tool",
                                 (folder.path() / "no-such-tool").string(), "--seconds", "2.5"},
                                "{\"turn\":{\"cc\":28,\"value\":60}}\nnot json\n"
                                "{\"turn\":{\"cc\":300,\"value\":1}}\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("dialgrove sync: input line 2: not a JSON object with one command"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("dialgrove sync: input line 3: \"turn\" needs"), std::string::npos);

  std::vector<nlohmann::json> knob;
  for (nlohmann::json &j : jsonLines(run.out)) {
    if (isKnobLine(j)) {
      knob.push_back(std::move(j));
    }
  }
  const nlohmann::json starting{{"event", "hostStatus"}, {"state", "starting"}, {"flags", 0}};
  const nlohmann::json strip{
      {"event", "label"}, {"kind", "volumeStrip"}, {"index", 1}, {"text", "Vocal"}};
  const nlohmann::json input{
      {"event", "label"}, {"kind", "analogueInput"}, {"index", 0}, {"text", "Vocal"}};
  // "starting" at link-ready, the labels as the watcher delivers them, then at +0.8 s every label
  // again (forced) and "starting" again: inside the 1.5 s window.
  ASSERT_GE(knob.size(), 4U) << run.out;
  EXPECT_EQ(knob.front(), starting);
  EXPECT_EQ(knob.back(), starting);
  EXPECT_EQ(std::count(knob.begin(), knob.end(), starting), 2);
  EXPECT_GE(std::count(knob.begin(), knob.end(), strip), 1);
  EXPECT_GE(std::count(knob.begin(), knob.end(), input), 1);
  const auto lastLabel = std::find(knob.rbegin() + 1, knob.rend(), input);
  EXPECT_EQ(lastLabel, knob.rbegin() + 1) << "the forced labels go just before the status";
}

// With FC2 running and synced, the simulated cable pulled and put back: the knob is told there is
// no interface, then ready again, and the sync goes on (the labels it holds still follow FC2).
TEST_F(SyncCliTest, UnpluggingAndPluggingTheInterfaceChangeTheKnobsHostStatus) {
  const auto identity = runDialgrove({"fc2", "identity"});
  ASSERT_EQ(identity.status, 0) << identity.err;
  testing::EmulatorProcess emulator(
      {.dnsSDTool = tool, .approve = {identity.out.substr(0, 64)}, .home = folder.path().string()});
  ASSERT_TRUE(emulator.ready());

  startSync({"sync", "--simulated-puck", "--assume-paired", "--dns-sd-tool", tool,
             "--simulated-interface", "2i2", "--seconds", "40"});
  const nlohmann::json ready{{"event", "hostStatus"}, {"state", "ready"}, {"flags", 1}};
  ASSERT_NE(waitForLine(ready, 15.0), SIZE_MAX);

  std::size_t from = lines.size();
  sync.write("{\"unplug\":true}\n");
  EXPECT_NE(waitForLine({{"event", "interface"}, {"models", nlohmann::json::array()}}, 5.0, from),
            SIZE_MAX);
  // The next 3-second tick of the host status sees the interface gone.
  const std::size_t missing =
      waitForLine({{"event", "hostStatus"}, {"state", "noInterface"}, {"flags", 0}}, 5.0, from);
  ASSERT_NE(missing, SIZE_MAX);

  from = lines.size();
  sync.write("{\"plug\":true}\n");
  EXPECT_NE(waitForLine({{"event", "interface"}, {"models", {"2i2"}}}, 5.0, from), SIZE_MAX);
  EXPECT_NE(waitForLine(ready, 5.0, from), SIZE_MAX);

  // The cable clears or changes no label (one sent again must say what the knob shows); a name
  // changed in FC2 afterwards still arrives.
  std::map<std::pair<std::string, int>, std::string> shown;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].value("event", "") != "label") {
      continue;
    }
    const std::pair<std::string, int> target{lines[i]["kind"].dump(), lines[i]["index"]};
    if (i > missing) {
      EXPECT_EQ(lines[i]["text"], shown[target]) << lines[i];
    }
    shown[target] = lines[i]["text"];
  }
  EXPECT_FALSE(shown.empty()) << "the stand-in's channel names reached the knob before";
  from = lines.size();
  emulator.command("rename 128 Vocal");
  EXPECT_NE(
      waitForLine({{"event", "label"}, {"kind", "analogueInput"}, {"index", 0}, {"text", "Vocal"}},
                  5.0, from),
      SIZE_MAX);
}

// The interface commands without the puck or FC2: what the detector lists after each, and a note
// for each line that is malformed or cannot be done, while the session goes on.
TEST_F(SyncCliTest, InterfaceCommandsAndTheirNotes) {
  struct Case {
    std::string line;
    std::string note; // empty: the line is carried out
  };
  const Case cases[] = {
      {R"({"plug":true})", "not plugged: the 2i2 is plugged in already (unplug it first)"},
      {R"({"unplug":false})", "\"unplug\" takes true"},
      {R"({"plug":"9i9"})",
       "unknown interface model \"9i9\" (solo, 2i2, 4i4, 16i16, 18i16, 18i20)"},
      {R"({"plug":5})", "\"plug\" takes true (the interface unplugged last) or a model"},
      {R"({"unplug":true})", ""},
      {R"({"unplug":true})", "not unplugged: no interface is plugged in"},
      {R"({"plug":"4I4"})", ""},
      {R"({"unplug":true})", ""},
      {R"({"plug":true})", ""}, // the model unplugged last: the 4i4
      {R"({"plug":)", "not a JSON object with one command"},
      {R"({"wait":-1})", "\"wait\" takes seconds from 0 to 3600"},
      {R"({"turn":{"cc":28,"value":1}})", "the knob can only be driven with --simulated-puck"},
  };
  std::string input;
  for (const Case &c : cases) {
    input += c.line + "\n{\"wait\":0.1}\n";
  }
  const auto run = runDialgrove({"sync", "--simulated-interface", "2i2", "--settings-file",
                                 (folder.path() / "none.xml").string(), "--dns-sd-tool",
                                 (folder.path() / "no-such-tool").string(), "--seconds", "2.5"},
                                input);
  ASSERT_EQ(run.status, 0) << run.err;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].note.empty()) {
      continue;
    }
    // Each case is followed by its wait line: case i is input line 2i + 1.
    const std::string note =
        "dialgrove sync: input line " + std::to_string(2 * i + 1) + ": " + cases[i].note;
    EXPECT_NE(run.err.find(note), std::string::npos) << note << "\n" << run.err;
  }

  const auto all = jsonLines(run.out);
  std::vector<nlohmann::json> models;
  for (const nlohmann::json &line : eventsNamed(all, "interface")) {
    models.push_back(line["models"]);
  }
  const std::vector<nlohmann::json> expected{
      {"2i2"}, nlohmann::json::array(), {"4i4"}, nlohmann::json::array(), {"4i4"}};
  EXPECT_EQ(models, expected) << run.out;
}

// A session that watches the real USB devices has no cable to pull: the commands are refused,
// with the reason, and the run goes on to its end.
TEST_F(SyncCliTest, UnplugAndPlugNeedASimulatedInterface) {
  const auto run =
      runDialgrove({"sync", "--settings-file", (folder.path() / "none.xml").string(),
                    "--dns-sd-tool", (folder.path() / "no-such-tool").string(), "--seconds", "1"},
                   "{\"unplug\":true}\n{\"plug\":\"2i2\"}\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("dialgrove sync: input line 1: the interface can only be unplugged with "
                         "--simulated-interface"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("dialgrove sync: input line 2: the interface can only be plugged with "
                         "--simulated-interface"),
            std::string::npos)
      << run.err;
}

TEST_F(SyncCliTest, AStateFileNeedsTheSimulatedPuck) {
  const auto run =
      runDialgrove({"sync", "--simulated-state", (folder.path() / "state").string(),
                    "--settings-file", (folder.path() / "none.xml").string(), "--seconds", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("--simulated-state needs --simulated-puck"), std::string::npos) << run.err;
}

// The "Zerin TX" port's state is told once at the start: created where there is an ALSA
// sequencer, failed with the MIDI system's error text where there is none.
TEST_F(SyncCliTest, TheMIDIPortsStateIsALine) {
  const auto run =
      runDialgrove({"sync", "--simulated-puck", "--simulated-interface", "solo", "--settings-file",
                    (folder.path() / "none.xml").string(), "--dns-sd-tool",
                    (folder.path() / "no-such-tool").string(), "--seconds", "0.5"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto midi = eventsNamed(jsonLines(run.out), "virtualMIDI");
  ASSERT_EQ(midi.size(), 1U) << run.out;
  EXPECT_EQ(midi[0]["name"], "Zerin TX");
  const bool sequencer = std::filesystem::exists("/dev/snd/seq");
  EXPECT_EQ(midi[0]["state"], sequencer ? "created" : "failed") << midi[0];
  if (!sequencer) {
    ASSERT_TRUE(midi[0].contains("error")) << midi[0];
    EXPECT_FALSE(midi[0]["error"].get<std::string>().empty());
  }
}

// The stdin commands are in sync's --help and in the man page built from the same notes.
TEST(SyncCliHelp, TheHelpAndTheManPageListTheStdinCommands) {
  const auto help = runDialgrove({"sync", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  std::ifstream file(DIALGROVE_MAN_PAGE);
  const std::string page{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(page.empty()) << "no man page at " << DIALGROVE_MAN_PAGE;
  for (const char *command :
       {R"({"turn":{"cc":28,"value":60}})", R"({"drop":true})", R"({"restore":true})",
        R"({"unplug":true})", R"({"plug":true})", R"({"plug":"4i4"})", R"({"wait":SECONDS})"}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
    EXPECT_NE(page.find(command), std::string::npos) << command;
  }
}

} // namespace
} // namespace dialgrove
