/*
 * Gives the parser sample listings in the style of the Linux "iw dev" command and checks which
 * interface name it picks. The first interface of type managed wins, then the first one with a
 * name, and otherwise there is no result.
 */
#include "core/IWDeviceParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

TEST(IWDeviceParserTest, PicksTheFirstStationInterface) {
  struct Case {
    std::string name;
    std::string output;
    std::optional<std::string> device;
  };
  // The type line belongs to the interface above it: ap0 is listed first but is an AP, so wlan0
  // wins. wlan1 has no type line and is still chosen, as the first name listed.
  const std::vector<Case> cases = {
      {"one station",
       "phy#0\n\tInterface wlp2s0\n\t\tifindex 3\n\t\twdev 0x1\n\t\tssid Home\n\t\ttype managed\n",
       "wlp2s0"},
      {"station after an access point",
       "phy#1\n\tInterface ap0\n\t\ttype AP\nphy#0\n\tInterface wlan0\n\t\ttype managed\n",
       "wlan0"},
      {"no station: the first listed", "phy#0\n\tInterface mon0\n\t\ttype monitor\n", "mon0"},
      {"a nameless device is skipped",
       "phy#0\n\tUnnamed/non-netdev interface\n\t\ttype P2P-device\n\tInterface wlan1\n", "wlan1"},
      {"carriage returns", "phy#0\r\n\tInterface wlan0\r\n\t\ttype managed\r\n", "wlan0"},
      {"nothing", "", std::nullopt},
      {"no interfaces", "phy#0\n\twiphy index 0\n", std::nullopt},
      {"empty name", "\tInterface   \n", std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(IWDeviceParser::parseWiFiDevice(c.output), c.device) << c.name;
  }
}

} // namespace
} // namespace dialgrove
