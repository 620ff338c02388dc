#include "companion/MacWiFiDetector.h"
#include "platform/fake/ProcessRunner.h"
#include "platform/fake/SystemLog.h"
#include "platform/fake/UserDefaults.h"
#include "platform/fake/WiFiInterface.h"
#include "runtime/VirtualLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace dialgrove {
namespace {

using Kind = MacWiFiSSIDResult::Kind;
using platform::ProcessResult;
using platform::WiFiInterfaceState;

const std::string connectedSummary =
    "<dictionary> {\n  LinkStatusActive : TRUE\n  SSID : Home\n}\n";
const std::string hiddenSummary =
    "<dictionary> {\n  LinkStatusActive : TRUE\n  SSID : <redacted>\n}\n";
const std::string preferredList = "Preferred networks on en0:\n\tOffice\n\tHome\n";

// Scripted tool answers by command line ("/usr/sbin/ipconfig getsummary en0"); a command with
// no answer is a missing tool.
class MacWiFiDetectorTest : public ::testing::Test {
protected:
  MacWiFiDetectorTest() {
    processes.setHandler([this](const platform::ProcessRequest &request) {
      std::string command = request.executable.string();
      for (const auto &argument : request.arguments) {
        command += " " + argument;
      }
      std::lock_guard lock(mutex);
      commands.push_back(command);
      auto it = answers.find(command);
      return it == answers.end() ? std::optional<ProcessResult>() : it->second;
    });
  }

  void answer(const std::string &command, std::string output, bool timedOut = false) {
    ProcessResult result;
    result.exitCode = timedOut ? std::optional<int>() : 0;
    result.timedOut = timedOut;
    result.standardOutput = std::move(output);
    answers[command] = result;
  }

  bool ran(const std::string &prefix) const {
    for (const auto &command : commands) {
      if (command.starts_with(prefix)) {
        return true;
      }
    }
    return false;
  }

  runtime::VirtualLoop loop;
  platform::fake::UserDefaults defaults;
  platform::fake::WiFiInterface wifi;
  platform::fake::ProcessRunner processes;
  platform::fake::SystemLog log;
  std::mutex mutex;
  std::map<std::string, ProcessResult> answers;
  std::vector<std::string> commands;
  MacWiFiDetector detector{loop, defaults, wifi, processes, log};
};

TEST_F(MacWiFiDetectorTest, AUsableInterfaceNameSkipsTheSlowToolsAndIsSaved) {
  wifi.set(WiFiInterfaceState{"en1", "Home Net", true});
  answer("/usr/sbin/ipconfig getsummary en1", "LinkStatusActive : TRUE\n");
  const auto detection = detector.detectSync();

  // The system's Wi-Fi service is named in the platform's words: NetworkManager here.
  EXPECT_EQ(detection.result, MacWiFiSSIDResult::detected("Home Net", "NetworkManager"));
  EXPECT_EQ(detection.wifiDevice, "en1");
  EXPECT_EQ(detection.preferredHint, std::nullopt);
  EXPECT_EQ(commands, std::vector<std::string>{"/usr/sbin/ipconfig getsummary en1"});
  EXPECT_EQ(
      detection.diagnostics,
      (std::vector<std::string>{"NetworkManager ssid=Home Net iface=en1",
                                "ipconfig en1 ssid=nil link=true", "system_profiler skipped"}));
  EXPECT_EQ(defaults.stringValue(MacWiFiDetector::lastSSIDKey), "Home Net");
  EXPECT_TRUE(log.contains("Tessalumen Mac Wi-Fi detect: detected(ssid: \"Home Net\", source: "
                           "\"NetworkManager\") | NetworkManager ssid=Home Net iface=en1 ; "
                           "ipconfig en1 ssid=nil link=true ; system_profiler skipped"));
}

TEST_F(MacWiFiDetectorTest, EachProbeInTurnCanGiveTheName) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> outputs;
    MacWiFiSSIDResult expected;
    std::string lastDiagnostic;
  };
  const std::vector<Case> cases = {
      {"ipconfig",
       {{"/usr/sbin/ipconfig getsummary en0", connectedSummary}},
       MacWiFiSSIDResult::detected("Home", "ipconfig"),
       "system_profiler skipped"},
      {"networksetup",
       {{"/usr/sbin/networksetup -getairportnetwork en0", "Current Wi-Fi Network: Cafe\n"}},
       MacWiFiSSIDResult::detected("Cafe", "networksetup"),
       "system_profiler skipped"},
      {"system_profiler",
       {{"/usr/sbin/system_profiler SPAirPortDataType",
         "Status: Connected\nCurrent Network Information:\n\n  Lab:\n    PHY Mode: 802.11ax\n"}},
       MacWiFiSSIDResult::detected("Lab", "system_profiler"),
       "system_profiler ssid=Lab connected=true"},
  };
  for (const Case &c : cases) {
    answers.clear();
    for (const auto &[command, output] : c.outputs) {
      answer(command, output);
    }
    wifi.set(WiFiInterfaceState{"en0", std::nullopt, true});
    const auto detection = detector.detectSync();
    EXPECT_EQ(detection.result, c.expected) << c.name;
    EXPECT_EQ(detection.diagnostics.back(), c.lastDiagnostic) << c.name;
  }
}

TEST_F(MacWiFiDetectorTest, PowerOffWithNoNameIsNotConnectedOrTheSavedName) {
  wifi.set(WiFiInterfaceState{"en0", std::nullopt, false});
  auto detection = detector.detectSync();
  EXPECT_EQ(detection.result, MacWiFiSSIDResult::notConnected());
  EXPECT_FALSE(ran("/usr/sbin/system_profiler")); // the state is known: off
  // None of the Mac's tools is on this system: no line names them.
  EXPECT_EQ(detection.diagnostics, std::vector<std::string>{"NetworkManager ssid=nil iface=en0"});

  defaults.setString(MacWiFiDetector::lastSSIDKey, "  \"Home\" ");
  detection = detector.detectSync();
  EXPECT_EQ(detection.result, MacWiFiSSIDResult::savedFallback("Home"));
  EXPECT_EQ(detection.preferredHint, std::nullopt);
}

TEST_F(MacWiFiDetectorTest, AConnectedMacWithTheNameWithheldGetsTheFirstPreferredNetwork) {
  wifi.set(WiFiInterfaceState{"en0", std::nullopt, true});
  answer("/usr/sbin/ipconfig getsummary en0", hiddenSummary);
  answer("/usr/sbin/networksetup -getairportnetwork en0",
         "You are not associated with an AirPort network.\n");
  answer("/usr/sbin/networksetup -listpreferredwirelessnetworks en0", preferredList);
  const auto detection = detector.detectSync();
  EXPECT_EQ(detection.result, MacWiFiSSIDResult::redacted());
  EXPECT_EQ(detection.preferredHint, "Office");
  EXPECT_FALSE(ran("/usr/sbin/system_profiler"));
  EXPECT_EQ(detection.diagnostics,
            (std::vector<std::string>{
                "NetworkManager ssid=nil iface=en0", "ipconfig en0 ssid=<redacted> link=true",
                "networksetup en0: You are not associated with an AirPort network.",
                "system_profiler skipped"}));
  EXPECT_FALSE(defaults.contains(MacWiFiDetector::lastSSIDKey));

  answers.erase("/usr/sbin/networksetup -listpreferredwirelessnetworks en0");
  EXPECT_EQ(detector.detectSync().preferredHint, std::nullopt);
}

TEST_F(MacWiFiDetectorTest, AnEarlierNameIsOfferedWhenEveryProbeFailsLater) {
  wifi.set(WiFiInterfaceState{"en0", "Studio", true});
  EXPECT_EQ(detector.detectSync().result.kind(), Kind::detected);
  wifi.set(WiFiInterfaceState{"en0", std::nullopt, true});
  const auto detection = detector.detectSync();
  EXPECT_EQ(detection.result, MacWiFiSSIDResult::savedFallback("Studio"));
  EXPECT_TRUE(ran("/usr/sbin/system_profiler SPAirPortDataType"));
}

TEST_F(MacWiFiDetectorTest, TheDeviceComesFromTheHardwarePortsThenIwAndIsNotGuessed) {
  wifi.set(std::nullopt);
  answer("/usr/sbin/networksetup -listallhardwareports",
         "Hardware Port: Ethernet\nDevice: en0\n\nHardware Port: Wi-Fi\nDevice: en7\n");
  EXPECT_EQ(detector.detectSync().wifiDevice, "en7");
  EXPECT_FALSE(ran("/usr/sbin/iw"));

  answer("/usr/sbin/networksetup -listallhardwareports", "Hardware Port: Ethernet\nDevice: en0\n");
  answer("/usr/sbin/iw dev",
         "phy#0\n\tInterface p2p0\n\t\ttype P2P-client\n\tInterface wlp2s0\n\t\ttype managed\n");
  EXPECT_EQ(detector.detectSync().wifiDevice, "wlp2s0");
  EXPECT_TRUE(ran("/usr/sbin/ipconfig getsummary wlp2s0"));

  // Neither found one: no device is assumed here (a Mac would assume en0), so nothing is asked
  // about one.
  answers.erase("/usr/sbin/iw dev");
  commands.clear();
  const auto detection = detector.detectSync();
  EXPECT_EQ(detection.wifiDevice, std::nullopt);
  EXPECT_FALSE(ran("/usr/sbin/ipconfig"));
  EXPECT_FALSE(ran("/usr/sbin/networksetup -getairportnetwork"));
}

TEST_F(MacWiFiDetectorTest, WithoutNetworkManagerItCannotTellRatherThanNotConnected) {
  wifi.setUnavailable("NetworkManager is not running");
  auto detection = detector.detectSync();
  EXPECT_EQ(detection.result, MacWiFiSSIDResult::notConnected());
  EXPECT_EQ(detection.cannotTell, "NetworkManager is not running");
  EXPECT_EQ(detection.diagnostics.front(),
            "NetworkManager unavailable: NetworkManager is not running");

  // Another probe that knows the state decides, and then it is not "cannot tell".
  wifi.setUnavailable(std::nullopt);
  wifi.set(WiFiInterfaceState{"wlp2s0", std::nullopt, false});
  detection = detector.detectSync();
  EXPECT_EQ(detection.result, MacWiFiSSIDResult::notConnected());
  EXPECT_EQ(detection.cannotTell, std::nullopt);
}

TEST_F(MacWiFiDetectorTest, TimedOutBinaryAndNonUTF8OutputsGiveNoName) {
  wifi.set(WiFiInterfaceState{"en0", std::nullopt, true});
  const std::vector<std::pair<std::string, bool>> outputs = {
      {connectedSummary, true},                             // timed out: partial
      {"LinkStatusActive : TRUE\nSSID : Caf\xe9\n", false}, // Latin-1, not UTF-8
      {std::string("LinkStatusActive : TRUE\nSSID : Home\n\0\x01\x02", 39), false}, // binary
  };
  for (const auto &[output, timedOut] : outputs) {
    answer("/usr/sbin/ipconfig getsummary en0", output, timedOut);
    const auto detection = detector.detectSync();
    EXPECT_NE(detection.result.kind(), Kind::detected) << output;
    EXPECT_EQ(detection.diagnostics[1], "ipconfig en0 ssid=nil link=?") << output;
  }
  EXPECT_TRUE(log.contains("Tessalumen Mac Wi-Fi detect: /usr/sbin/ipconfig getsummary en0 "
                           "timed out"));
}

TEST_F(MacWiFiDetectorTest, DetectRunsOffTheLoopThreadAndAnswersOnIt) {
  wifi.set(WiFiInterfaceState{"en0", "Home", true});
  const auto loopThread = std::this_thread::get_id();
  std::vector<std::string> answered;
  for (int i = 0; i < 2; ++i) {
    detector.detect([&](MacWiFiDetector::Detection detection) {
      EXPECT_EQ(std::this_thread::get_id(), loopThread);
      answered.push_back(detection.result.ssid().value_or(""));
    });
  }
  EXPECT_TRUE(answered.empty());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (answered.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    loop.runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(answered, (std::vector<std::string>{"Home", "Home"}));
}

} // namespace
} // namespace dialgrove
