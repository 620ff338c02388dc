// dialgrove wifi detect with scripted stand-ins of the system tools in a temporary folder.

#include "RunCli.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <string>

namespace dialgrove::testing {
namespace {

using nlohmann::json;

// Runs the detect command against shell scripts that take the place of the system tools, and
// checks the JSON it prints. SetUp points XDG_CONFIG_HOME at one temporary folder, the script
// helpers fill another, and detect passes that second folder to the command. Both folders last for
// a whole test, so a network name saved by one detect call is there for the next. Tests rewrite or
// remove scripts and the saved file between calls to change what can be found.
class WiFiDetectCliTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char *old = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because setenv may invalidate the pointer from getenv. Unset is kept
    // apart from empty, so TearDown can restore either.
    savedConfigHome = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  }
  void TearDown() override {
    if (savedConfigHome) {
      ::setenv("XDG_CONFIG_HOME", savedConfigHome->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

  // The interpreter line and the execute permission are what let the command start the file like
  // the real tool. Calling it again with the same name changes that tool's answers.
  void tool(const std::string &name, const std::string &body) {
    const auto path = tools.path() / name;
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }
  // nmcli with a Wi-Fi device wlan0 on `ssid` (none when empty).
  void nmcli(const std::string &ssid) {
    // The first two patterns must match the joined arguments exactly; the third matches anywhere,
    // so other options may surround it. An empty ssid prints a bare "yes:", a network in use
    // without a name. The ssid lands in a single-quoted printf format, so it must hold no quote,
    // percent sign or backslash.
    tool("nmcli", "case \"$*\" in\n"
                  "'-t -f DEVICE,TYPE device') printf 'wlan0:wifi\\n' ;;\n"
                  "'-t -f WIFI radio') echo enabled ;;\n"
                  "*'device wifi list ifname wlan0'*) printf 'yes:" +
                      ssid + "\\n' ;;\nesac");
  }

  json detect() {
    const auto r = runDialgrove({"wifi", "detect", "--tools-dir", tools.path().string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Parsing without exceptions turns bad output into a discarded value, so the caller's
    // comparison fails instead of the test throwing.
    return json::parse(r.out, nullptr, false);
  }

  TempFolder tools;
  TempFolder home;
  std::optional<std::string> savedConfigHome;
};

TEST_F(WiFiDetectCliTest, TheInterfacesNameIsDetectedSavedAndOfferedLater) {
  nmcli("Home Net");
  tool("ipconfig", "echo 'LinkStatusActive : TRUE'");
  EXPECT_EQ(detect(), json::parse(R"({"result":{"kind":"detected","ssid":"Home Net",
      "source":"NetworkManager"},"preferredHint":null,"wifiDevice":"wlan0","diagnostics":[
      "NetworkManager ssid=Home Net iface=wlan0","ipconfig wlan0 ssid=nil link=true",
      "system_profiler skipped"],"cannotTell":null})"));
  EXPECT_NE(readFile(home.path() / "config/halvorsine/DialgroveCompanion.json").find("Home Net"),
            std::string::npos);

  // NetworkManager now answers without a name, so the one saved by the first call is offered, with
  // a null source because no tool reported it.
  nmcli("");
  std::filesystem::remove(tools.path() / "ipconfig");
  const json later = detect();
  EXPECT_EQ(later["result"], json::parse(R"({"kind":"savedFallback","ssid":"Home Net",
      "source":null})"));
  // The Mac tools it still has are asked; the one removed leaves no line.
  EXPECT_EQ(later["diagnostics"].front(), "NetworkManager ssid=nil iface=wlan0");
  EXPECT_EQ(later["diagnostics"].size(), 1U) << later.dump();
}

TEST_F(WiFiDetectCliTest, WithoutNetworkManagerIwFindsTheDeviceForTheMacTools) {
  tool("iw", "printf 'phy#0\\n\\tInterface wlp3s0\\n\\t\\ttype managed\\n'");
  // Answers only for wlp3s0, so getting the name proves that the device found through iw was
  // passed on.
  tool("ipconfig", "[ \"$1 $2\" = 'getsummary wlp3s0' ] && printf 'SSID : \"Cafe 5\"\\n'");
  const json out = detect();
  EXPECT_EQ(out["wifiDevice"], "wlp3s0");
  EXPECT_EQ(out["result"]["ssid"], "Cafe 5");
  EXPECT_EQ(out["result"]["source"], "ipconfig");
  EXPECT_EQ(out["cannotTell"], nullptr);

  // Nothing else to ask either: it cannot tell, and says why, rather than "not connected".
  std::filesystem::remove(tools.path() / "ipconfig");
  // The first call saved Cafe 5; left in place, it would give savedFallback instead of
  // notConnected.
  std::filesystem::remove(home.path() /
                          "config/halvorsine/DialgroveCompanion.json"); // no saved name
  const json none = detect();
  EXPECT_EQ(none["result"]["kind"], "notConnected");
  EXPECT_EQ(none["cannotTell"],
            "NetworkManager is not installed: no " + (tools.path() / "nmcli").string());
}

TEST_F(WiFiDetectCliTest, AHangingToolIsKilledAndItsPartialOutputIgnored) {
  nmcli("");
  // exec makes sleep take over the shell's process, so killing the tool ends the sleeper too. The
  // name and link state printed before the hang must both be dropped, hence ssid=nil and link=?
  // below.
  tool("ipconfig", "echo 'SSID : Partial'; echo 'LinkStatusActive : TRUE'; exec sleep 30");
  tool("networksetup", "printf 'Current Wi-Fi Network: \\377\\376\\n'"); // not UTF-8
  tool("system_profiler", "printf 'Status: Connected\\n'");
  const auto start = std::chrono::steady_clock::now();
  const json out = detect();
  // The limit is well under the 30 seconds of sleep, so waiting for the tool to finish would fail
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  // system_profiler reports a connection but no tool names the network, which gives redacted
  // rather than notConnected.
  EXPECT_EQ(out["result"], json::parse(R"({"kind":"redacted","ssid":null,"source":null})"));
  EXPECT_EQ(out["diagnostics"], json::parse(R"(["NetworkManager ssid=nil iface=wlan0",
      "ipconfig wlan0 ssid=nil link=?","networksetup wlan0: ",
      "system_profiler ssid=nil connected=true"])"));
}

} // namespace
} // namespace dialgrove::testing
