// dialgrove sync, the whole companion headless, against the FC2 stand-in process and the
// simulated puck: what the stand-in changes reaches the knob, in the knob's own terms.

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
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using testing::pumpUntil;
using testing::runDialgrove;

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
  for (const std::string &line : testing::lines(run.out)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line;
    if (j["event"] != "status") {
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

} // namespace
} // namespace dialgrove
