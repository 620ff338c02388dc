// The real remote client (Qt loop, Qt WebSockets, the Linux process runner for discovery) against
// the FC2 stand-in process on loopback: it syncs and emits the values, follows a change by
// notification and by poll, reconnects with fresh discovery after a drop, and takes a revoked
// key's 404 as the end of the pairing.

#include "companion/FC2RemoteClient.h"
#include "companion/TessalumenDiag.h"
#include "core/FC2LevelTaper.h"
#include "platform/fake/QRCodeDecoder.h"
#include "platform/fake/ScreenCapture.h"
#include "platform/fake/SecretStore.h"
#include "platform/fake/SystemLog.h"
#include "platform/fake/UserDefaults.h"
#include "platform/linux/ProcessRunner.h"
#include "platform/qt/QtLoop.h"
#include "platform/qt/WebSocket.h"
#include "runtime/BackgroundRunner.h"

#include "CliHome.h"
#include "CliThread.h"
#include "EmulatorProcess.h"
#include "FC2ClientIdentity.h"
#include "TempFolder.h"
#include "TestApplication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using testing::pumpUntil;

// The Linux runner, counting the DNS-SD browses (each is a fresh discovery).
class CountingProcessRunner final : public platform::ProcessRunner {
public:
  std::optional<platform::ProcessResult> run(const platform::ProcessRequest &request) override {
    if (!request.arguments.empty() && request.arguments[0] == "-B") {
      ++browses;
    }
    return runner_.run(request);
  }
  std::atomic<int> browses{0};

private:
  platform::linux::ProcessRunner runner_;
};

class FC2EmulatorClientTest : public ::testing::Test {
protected:
  FC2EmulatorClientTest() {
    TessalumenDiag::install({std::nullopt, diag, nullptr});
    const testing::FC2ClientIdentity identity;
    keyHex = identity.publicHex();
    identity.storePaired(secrets, defaults);
  }

  // `approved` false: FC2 does not know the client key yet and the client is not paired.
  void startEmulatorAndClient(bool approved = true) {
    testing::EmulatorProcess::Options options{.dnsSDTool = tool, .keepAliveSeconds = 1};
    if (approved) {
      options.approve = {keyHex};
    } else {
      defaults.setBool(FC2RemoteClient::pairedKey, false);
    }
    emulator = std::make_unique<testing::EmulatorProcess>(options);
    ASSERT_TRUE(emulator->ready());
    FC2Discovery::Settings settings;
    settings.browseTool = tool;
    settings.avahiBrowseTool.clear();
    client = std::make_unique<FC2RemoteClient>(loop, sockets, FC2Discovery(runner, settings),
                                               background, secrets, defaults, log, qrReader);
    client->onUpdate = [this](const FC2StateUpdate &u) { updates.push_back(u); };
    client->setValuesDumped(true);
    if (approved) {
      client->start();
    }
  }

  bool statusIs(FC2SyncStatus::Kind kind, double seconds) {
    return pumpUntil([&] { return client->status->kind() == kind; }, seconds);
  }
  bool updated(FC2StateUpdate update, double seconds = 5.0) {
    return pumpUntil(
        [&] { return std::find(updates.begin(), updates.end(), update) != updates.end(); },
        seconds);
  }
  bool logged(const std::string &message) const { return diag->contains("Tessalumen " + message); }

  testing::TestApplication app{"emulatorclient"};
  platform::qt::QtLoop loop;
  platform::qt::WebSocketConnector sockets{loop};
  dialgrove::testing::TempFolder folder;
  std::string tool = (folder.path() / "dns-sd").string();
  CountingProcessRunner runner;
  platform::fake::SecretStore secrets;
  platform::fake::UserDefaults defaults;
  platform::fake::SystemLog log;
  std::shared_ptr<platform::fake::SystemLog> diag = std::make_shared<platform::fake::SystemLog>();
  std::string keyHex;
  std::vector<FC2StateUpdate> updates;
  std::unique_ptr<testing::EmulatorProcess> emulator;
  runtime::ThreadRunner background;
  platform::fake::ScreenCapture screen;
  platform::fake::QRCodeDecoder decoder;
  FC2QRReader qrReader{loop, background, screen, decoder};
  std::unique_ptr<FC2RemoteClient> client;
};

TEST_F(FC2EmulatorClientTest, SyncsFollowsChangesByNotificationAndPollAndReconnectsAfterADrop) {
  startEmulatorAndClient();
  ASSERT_TRUE(statusIs(FC2SyncStatus::Kind::synced, 15.0))
      << dialgrove::name(client->status->kind());
  // The values read right after subscribing.
  for (const FC2StateUpdate u :
       {FC2StateUpdate{28, 95}, FC2StateUpdate{49, 0}, FC2StateUpdate{87, 0},
        FC2StateUpdate{20, FC2LevelTaper::mixerCC(-6.0)},
        FC2StateUpdate{21, FC2LevelTaper::mixerCC(-12.0)}}) {
    EXPECT_TRUE(updated(u)) << int(u.cc) << " = " << int(u.value);
  }
  EXPECT_TRUE(logged("FC2 classified playbackGain=[232] playbackMute=[233] dim=[400] "
                     "analogue=[212: 20, 222: 21]"));

  // A change made in FC2 arrives as a notification...
  updates.clear();
  EXPECT_TRUE(emulator->command("gain playback -20")["ok"].get<bool>());
  EXPECT_TRUE(updated({28, FC2LevelTaper::mixerCC(-20.0)}));
  EXPECT_TRUE(emulator->command("dim on")["ok"].get<bool>());
  EXPECT_TRUE(updated({87, 127}));
  EXPECT_TRUE(emulator->command("mute playback on")["ok"].get<bool>());
  EXPECT_TRUE(updated({49, 127}));

  // ... and through the polls: the first after connecting emits every polled value, a later one
  // what changed since.
  bool polled = false;
  client->pollState([&] { polled = true; });
  ASSERT_TRUE(pumpUntil([&] { return polled; }, 10.0));
  EXPECT_TRUE(logged("FC2 poll playback gain ono=232 dB=-20"));
  EXPECT_TRUE(emulator->command("gain analogue2 -3")["ok"].get<bool>());
  pumpUntil([] { return false; }, 0.3);
  polled = false;
  client->pollState([&] { polled = true; });
  ASSERT_TRUE(pumpUntil([&] { return polled; }, 10.0));
  EXPECT_TRUE(logged("FC2 poll analogue gain ono=222 dB=-3"));

  // A dropped connection: connecting, then a fresh discovery and a new session.
  const int browses = runner.browses;
  EXPECT_TRUE(emulator->command("drop")["ok"].get<bool>());
  ASSERT_TRUE(statusIs(FC2SyncStatus::Kind::connecting, 5.0));
  ASSERT_TRUE(statusIs(FC2SyncStatus::Kind::synced, 15.0));
  EXPECT_GT(runner.browses, browses);
  EXPECT_TRUE(updated({28, FC2LevelTaper::mixerCC(-20.0)}));
}

// FC2 stops answering (every answer, notification and keep-alive held): three polls time out,
// the session is dropped as failed instead of passing for synced, and once FC2 answers again the
// reconnect loop brings a fresh session.
TEST_F(FC2EmulatorClientTest, AStalledFC2IsDroppedAfterThreeTimedOutPollsAndReconnected) {
  startEmulatorAndClient();
  ASSERT_TRUE(statusIs(FC2SyncStatus::Kind::synced, 15.0));
  EXPECT_TRUE(emulator->command("stall on")["ok"].get<bool>());
  for (int poll = 0; poll < FC2RemoteClient::maxTimedOutPolls; ++poll) {
    SCOPED_TRACE(poll);
    EXPECT_EQ(client->status->kind(), FC2SyncStatus::Kind::synced);
    bool polled = false;
    client->pollState([&] { polled = true; });
    ASSERT_TRUE(pumpUntil([&] { return polled; }, 10.0));
  }
  EXPECT_EQ(client->status.get(), FC2SyncStatus::error(FC2RemoteClient::stoppedAnsweringText));
  EXPECT_TRUE(logged("FC2 stopped answering: 3 polls in a row timed out, closing the session"));
  EXPECT_TRUE(emulator->command("stall off")["ok"].get<bool>());
  ASSERT_TRUE(statusIs(FC2SyncStatus::Kind::synced, 20.0))
      << dialgrove::name(client->status->kind());
}

TEST_F(FC2EmulatorClientTest, ARevokedKeyGets404AndThePairingEnds) {
  startEmulatorAndClient();
  ASSERT_TRUE(statusIs(FC2SyncStatus::Kind::synced, 15.0));
  EXPECT_TRUE(emulator->command("revoke " + keyHex)["ok"].get<bool>());
  ASSERT_TRUE(statusIs(FC2SyncStatus::Kind::notPaired, 15.0))
      << dialgrove::name(client->status->kind());
  EXPECT_EQ(client->detail.get(), "Focusrite Control 2 no longer recognizes Zerin TX. Pair again.");
  EXPECT_EQ(defaults.boolValue(FC2RemoteClient::pairedKey), false);
  EXPECT_NE(emulator->waitFor([](const nlohmann::json &e) {
    return e["event"] == "refused" && e["status"] == 404;
  }),
            nullptr);
}

TEST_F(FC2EmulatorClientTest, PairsByApprovalAndTheCodeFC2ShowsThenConnectsSecurely) {
  startEmulatorAndClient(false);
  std::vector<FC2SyncStatus::Kind> seen;
  auto watch = client->status.subscribe([&](const FC2SyncStatus &s) {
    if (seen.empty() || seen.back() != s.kind()) {
      seen.push_back(s.kind());
    }
  });
  client->pair();
  const auto *request = emulator->waitForEvent("pairingRequest", 10.0);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ((*request)["key"], keyHex);
  EXPECT_EQ((*request)["valid"], true); // the box opened with FC2's secret key
  request = nullptr;                    // the events move when more arrive
  EXPECT_EQ(client->status->kind(), FC2SyncStatus::Kind::waitingForApproval);
  EXPECT_TRUE(emulator->command("pairing approve")["ok"].get<bool>());
  const auto *shownEvent = emulator->waitForEvent("qrShown");
  ASSERT_NE(shownEvent, nullptr);
  const nlohmann::json shown = *shownEvent;
  // FC2's window "shows" the code: the screen is a stand-in, the link is real.
  const platform::CapturedImage window{platform::PixelFormat::grey8, 1, 1, 1, {0x42}};
  screen.setWindows({{9, "Focusrite Control 2", "Pair", {}}});
  screen.setImage(9, window);
  decoder.add(window,
              {platform::fake::QRCodeDecoder::payload(shown["payload"].get<std::string>())});

  ASSERT_TRUE(statusIs(FC2SyncStatus::Kind::synced, 15.0))
      << dialgrove::name(client->status->kind()) << " " << client->status->text();
  EXPECT_EQ(seen, (std::vector<FC2SyncStatus::Kind>{
                      FC2SyncStatus::Kind::requestingApproval,
                      FC2SyncStatus::Kind::waitingForApproval, FC2SyncStatus::Kind::scanningQR,
                      FC2SyncStatus::Kind::connecting, FC2SyncStatus::Kind::synced}));
  EXPECT_EQ(defaults.boolValue(FC2RemoteClient::pairedKey), true);
  EXPECT_NE(emulator->waitFor([&](const nlohmann::json &e) {
    return e["event"] == "paired" && e["key"] == keyHex;
  }),
            nullptr);
}

// dialgrove fc2 pair as a user runs it: FC2's user refuses, and the command says so.
TEST(FC2EmulatorPairCliTest, ARefusalEndsThePairingWithItsWord) {
  testing::CliHome folder;
  const auto identity = testing::runDialgrove({"fc2", "identity"});
  ASSERT_EQ(identity.status, 0) << identity.err;
  const std::string key = identity.out.substr(0, 64);

  testing::TestApplication app{"pairtest"};
  const std::string tool = (folder.path() / "dns-sd").string();
  testing::EmulatorProcess emulator({.dnsSDTool = tool});
  ASSERT_TRUE(emulator.ready());

  testing::CliThread pair({"fc2", "pair", "--dns-sd-tool", tool});
  // A copy: the events move when more arrive.
  nlohmann::json request;
  if (const auto *seen = emulator.waitForEvent("pairingRequest", 10.0)) {
    request = *seen;
    emulator.command("pairing deny rejected");
  }
  const testing::CliResult paired = pair.finish(20.0);
  ASSERT_FALSE(request.is_null());
  EXPECT_EQ(request["key"], key);
  EXPECT_EQ(paired.status, 1);
  // The last line; the diagnostic log's lines come before it.
  EXPECT_TRUE(
      paired.err.ends_with("\ndialgrove fc2 pair: Pairing rejected in Focusrite Control 2\n"))
      << paired.err;
  EXPECT_EQ(paired.out, "{\"event\":\"pairing\",\"status\":\"requestingApproval\"}\n"
                        "{\"event\":\"pairing\",\"status\":\"waitingForApproval\"}\n"
                        "{\"event\":\"pairing\",\"status\":\"denied\",\"text\":\"Pairing "
                        "rejected in Focusrite Control 2\"}\n");
  // Nothing was stored as paired: watch still refuses to run.
  const auto watch = testing::runDialgrove({"fc2", "watch", "--dns-sd-tool", tool});
  EXPECT_EQ(watch.status, 1);
}

// dialgrove fc2 watch as a user runs it: its own identity, approved in FC2, and JSON lines out.
TEST(FC2EmulatorWatchTest, WatchReachesSyncedAndPrintsTheValuesAndTheChanges) {
  testing::CliHome folder;
  const auto identity = testing::runDialgrove({"fc2", "identity"});
  ASSERT_EQ(identity.status, 0) << identity.err;
  const std::string key = identity.out.substr(0, 64);

  testing::TestApplication app{"watchtest"};
  const std::string tool = (folder.path() / "dns-sd").string();
  testing::EmulatorProcess emulator({.dnsSDTool = tool, .approve = {key}});
  ASSERT_TRUE(emulator.ready());

  testing::CliThread watch(
      {"fc2", "watch", "--assume-paired", "--seconds", "7", "--dns-sd-tool", tool});
  // Once the client has subscribed to the playback level, change it in "FC2".
  const bool subscribed =
      emulator.waitFor(
          [](const nlohmann::json &e) { return e["event"] == "subscribed" && e["emitter"] == 232; },
          8.0) != nullptr;
  if (subscribed) {
    testing::pumpFor(1.0);
    emulator.command("gain playback -20");
  }
  const testing::CliResult watched = watch.finish(20.0);
  ASSERT_TRUE(subscribed);
  EXPECT_EQ(watched.status, 0) << watched.err;
  EXPECT_NE(watched.out.find("{\"event\":\"status\",\"status\":\"synced\"}\n"), std::string::npos)
      << watched.out;
  EXPECT_NE(watched.out.find("{\"event\":\"update\",\"cc\":28,\"value\":95}\n"), std::string::npos)
      << watched.out;
  EXPECT_NE(watched.out.find("{\"event\":\"update\",\"cc\":28,\"value\":" +
                             std::to_string(FC2LevelTaper::mixerCC(-20.0)) + "}\n"),
            std::string::npos)
      << watched.out;
}

} // namespace
} // namespace dialgrove
