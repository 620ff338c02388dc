/*
 * Checks how the Wi-Fi lookup turns nmcli's output into an interface name, a radio state and a
 * network name. Each test writes a small shell script in nmcli's place that answers exact argument
 * lists, and the real process runner executes it. The lookup asks for the devices first, then for
 * the radio and the active network, and failures of the first query become readable reasons.
 */
#include "platform/linux/WiFiInterface.h"
#include "platform/linux/ProcessRunner.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using platform::WiFiInterfaceState;
using testing::TempFolder;

// A stand-in nmcli that answers only in the C locale, as the real one's words are translated.
class WiFiInterfaceTest : public ::testing::Test {
protected:
  // The whole argument list is compared as one string, so a changed option or order falls through
  // to exit code 2. Calling this again replaces the earlier script.
  void script(const std::string &cases) {
    const auto path = folder.path() / "nmcli";
    testing::writeFile(path, "#!/bin/sh\n"
                             "[ \"$LC_ALL\" = C ] || { echo 'Gerät:WLAN'; exit 0; }\n"
                             "case \"$*\" in\n" +
                                 cases + "\n*) exit 2 ;;\nesac\n");
    ::chmod(path.c_str(), 0755);
  }

  TempFolder folder;
  platform::linux::ProcessRunner runner;
  platform::linux::WiFiInterface wifi{runner, folder.path() / "nmcli"};
};

const std::string devices =
    "'-t -f DEVICE,TYPE device') printf 'lo:loopback\\neth0:ethernet\\nwlp2s0:wifi\\n' ;;\n";

TEST_F(WiFiInterfaceTest, TheFirstWiFiDeviceWithItsRadioAndItsActiveNetwork) {
  // The backslashes are halved twice, by C++ and by printf, so the script prints Caf\\e\:2.
  // Undoing nmcli's own escapes then leaves Caf\e:2.
  script(devices + "'-t -f WIFI radio') echo enabled ;;\n"
                   "'-t -f ACTIVE,SSID device wifi list ifname wlp2s0 --rescan no') "
                   "printf 'no:Other\\nyes:Caf\\\\\\\\e\\\\:2\\n' ;;");
  const auto answer = wifi.defaultInterface();
  ASSERT_TRUE(answer && *answer);
  const auto &state = *answer;
  EXPECT_EQ(state->name, "wlp2s0");
  EXPECT_EQ(state->ssid, "Caf\\e:2"); // terse escapes of '\' and ':' undone
  EXPECT_TRUE(state->powerOn);
}

TEST_F(WiFiInterfaceTest, RadioOffAndNoActiveNetwork) {
  script(devices + "'-t -f WIFI radio') echo disabled ;;\n"
                   "'-t -f ACTIVE,SSID device wifi list ifname wlp2s0 --rescan no') "
                   "printf 'no:Other\\n' ;;");
  const auto answer = wifi.defaultInterface();
  ASSERT_TRUE(answer && *answer);
  const auto &state = *answer;
  EXPECT_EQ(state->ssid, std::nullopt);
  EXPECT_FALSE(state->powerOn);
}

TEST_F(WiFiInterfaceTest, NoInterfaceIsAnAnswerAndNoNetworkManagerSaysWhy) {
  script("'-t -f DEVICE,TYPE device') printf 'eth0:ethernet\\n' ;;");
  const auto none = wifi.defaultInterface();
  // The outer result succeeds while the inner value is empty: having no Wi-Fi device is not an
  // error.
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);

  struct Case {
    std::string name;
    std::string cases;
    std::string reason;
  };
  // Exit codes 8 and 1 with different messages lead to the same reason. In the last case the octal
  // 377 is the byte 0xFF, which never occurs in UTF-8.
  const std::vector<Case> cases = {
      {"NetworkManager not running",
       "'-t -f DEVICE,TYPE device') echo 'Error: NetworkManager is not running.'; exit 8 ;;",
       "NetworkManager is not running"},
      {"no system bus",
       "'-t -f DEVICE,TYPE device') echo 'Error: Could not create NMClient'; exit 1 ;;",
       "NetworkManager is not running"},
      {"not UTF-8", "'-t -f DEVICE,TYPE device') printf 'wl\\377:wifi\\n' ;;",
       "nmcli gave an unreadable answer"},
  };
  for (const Case &c : cases) {
    script(c.cases);
    const auto answer = wifi.defaultInterface();
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.reason) << c.name;
  }
  platform::linux::WiFiInterface missing(runner, folder.path() / "absent");
  const auto notInstalled = missing.defaultInterface();
  ASSERT_FALSE(notInstalled);
  EXPECT_EQ(notInstalled.error(),
            "NetworkManager is not installed: no " + (folder.path() / "absent").string());
}

TEST_F(WiFiInterfaceTest, AHangingNmcliIsStoppedAndItsPartialOutputIgnored) {
  // The exec makes the sleep take over the shell's process, so stopping that one process leaves no
  // child holding the output open.
  script(devices + "'-t -f WIFI radio') echo enabled ;;\n"
                   "'-t -f ACTIVE,SSID device wifi list ifname wlp2s0 --rescan no') "
                   "echo 'yes:Partial'; exec sleep 30 ;;");
  const auto start = std::chrono::steady_clock::now();
  const auto answer = wifi.defaultInterface();
  // Well under the 30 s sleep, so passing shows that the command was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(answer && *answer);
  // The line naming Partial was printed before the hang but must not be used; the interface itself
  // is still reported.
  EXPECT_EQ((*answer)->ssid, std::nullopt);
}

} // namespace
} // namespace dialgrove
