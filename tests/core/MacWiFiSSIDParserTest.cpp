/*
 * Checks how the Mac's Wi-Fi name is read from the text of networksetup, ipconfig and
 * system_profiler, and how one result is chosen from several probes. The tests pass literal text,
 * so no tool is run. The parsers turn output into optional names, devices and connection states,
 * where an empty optional means unknown and differs from false. Names go through the rules that
 * the Sanitize test fixes, and resolve then ranks the probes, the saved name and the connection
 * state.
 */
#include "core/MacWiFiSSIDParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dialgrove {

// Declared outside the unnamed namespace, where argument-dependent lookup from GoogleTest can find
// it. A missing name or source prints as a dash.
void PrintTo(const MacWiFiSSIDResult &r, std::ostream *os) {
  *os << name(r.kind()) << "(" << r.ssid().value_or("-") << ", " << r.source().value_or("-") << ")";
}

namespace {

namespace p = MacWiFiSSIDParser;
using Opt = std::optional<std::string>;

TEST(MacWiFiSSIDParser, Sanitize) {
  struct Case {
    std::optional<std::string> in;
    Opt out;
  };
  // The order of the steps matters: outer blanks go first, then one pair of quotes, then the
  // placeholder check, so a quoted <redacted> is still refused. The bracketed marker refuses the
  // text wherever it stands, but the bare word does so just when it is the whole text, which lets
  // "Redacted Cafe" through.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"HomeNet", "HomeNet"},
      {"  \"Home Net\"\t\n", "Home Net"},
      {"\"", "\""},                   // one character: not a pair of quotes
      {"\"\"", std::nullopt},         // the quotes removed leave nothing
      {"\" padded \"", " padded "},   // nothing is trimmed after the quotes go
      {"\"\"Twice\"\"", "\"Twice\""}, // exactly one pair removed
      {"Say \"hi\" here", "Say \"hi\" here"},
      {"\"open", "\"open"},
      {"   ", std::nullopt},
      {"\u00A0\u2028", std::nullopt},
      {"", std::nullopt},
      {"NULL", std::nullopt},
      {"(Null)", std::nullopt},
      {"<UNKNOWN>", std::nullopt},
      {"<un\u212Anown>", std::nullopt}, // Kelvin sign lowers to k
      {"Redacted", std::nullopt},
      {"\"<redacted>\"", std::nullopt},
      {"my <ReDaCtEd> net", std::nullopt},
      {"Redacted Cafe", "Redacted Cafe"},
      {"nullnet", "nullnet"},
      {"Caf\u00E9 \u2603", "Caf\u00E9 \u2603"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(p::sanitize(c.in), c.out) << c.in.value_or("(absent)");

  // This test is looser than sanitize: it accepts "Redacted Cafe", which sanitize keeps as a real
  // name, and it does not count other placeholders such as null.
  EXPECT_FALSE(p::isRedactedMarker(std::nullopt));
  EXPECT_TRUE(p::isRedactedMarker("<REDACTED>"));
  EXPECT_TRUE(p::isRedactedMarker("Redacted Cafe"));
  EXPECT_FALSE(p::isRedactedMarker("null"));
  EXPECT_TRUE(p::networksetupReportsNotAssociated(
      "You are NOT ASSOCIATED with an AirPort network.\nWi-Fi power is currently on.\n"));
  EXPECT_FALSE(p::networksetupReportsNotAssociated("Current Wi-Fi Network: Home\n"));
}

TEST(MacWiFiSSIDParser, HintsAreTheExactTexts) {
  // The bytes E2 80 94 are an em dash in UTF-8; a plain hyphen in the hint would fail the
  // comparison.
  EXPECT_EQ(p::redactedHint, "macOS hid the Wi-Fi name \xE2\x80\x94 enter your SSID manually.");
  EXPECT_EQ(p::notConnectedHint,
            "Mac isn't connected to Wi-Fi \xE2\x80\x94 enter your SSID manually.");
  EXPECT_EQ(p::timedOutHint,
            "Couldn't read this Mac's Wi-Fi in time \xE2\x80\x94 enter your SSID manually.");
}

TEST(MacWiFiSSIDParser, NetworksetupAirport) {
  struct Case {
    std::string output;
    Opt ssid;
  };
  // The marker may start anywhere in a line but must match in case. The rest of that line is the
  // name, with quotes removed and placeholders refused as in sanitize.
  const std::vector<Case> cases = {
      {"Current Wi-Fi Network: HomeNet\n", "HomeNet"},
      {"  Current AirPort Network: \"Old Mac\"  \n", "Old Mac"},
      {"note\r\nCurrent Wi-Fi Network: Net A\r\nCurrent Wi-Fi Network: Net B\r\n", "Net A"},
      // The first matching line ends the search even when its name is a placeholder.
      {"Current Wi-Fi Network: <redacted>\nCurrent AirPort Network: Later\n", std::nullopt},
      {"prefix Current Wi-Fi Network: Inside", "Inside"},
      // Trimming drops the blank the marker ends with.
      {"Current Wi-Fi Network: \n", std::nullopt},
      {"You are not associated with an AirPort network.\n", std::nullopt},
      {"current wi-fi network: lower\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(p::parseNetworksetupAirport(c.output), c.ssid) << c.output;
}

// A summary in which macOS has hidden both names. The BSSID line comes before the SSID line, so a
// search for the bare text SSID would stop at the wrong one. IPConfigLinkActive reads the same
// sample.
constexpr const char *ipconfigSummary = R"(<dictionary> {
  BSSID : <redacted>
  IPv4 : <array> {
    0 : <dictionary> {
      Addresses : <array> {
        0 : 192.168.1.20
      }
    }
  }
  InterfaceType : WiFi
  LinkStatusActive : TRUE
  SSID : <redacted>
  Security : WPA2_PSK
}
)";

TEST(MacWiFiSSIDParser, IPConfigSummary) {
  using R = p::IPConfigSummary;
  // The second field is true when a redacted SSID was seen and no usable name was found; a real
  // name before or after the redacted line leaves it false.
  EXPECT_EQ(p::parseIPConfigSummary(ipconfigSummary), (R{std::nullopt, true}));
  EXPECT_EQ(p::parseIPConfigSummary("  SSID : <redacted>\n  SSID:  Home Net \n"),
            (R{"Home Net", false}));
  EXPECT_EQ(p::parseIPConfigSummary("SSID : Home\nSSID : <redacted>\n"), (R{"Home", false}));
  EXPECT_EQ(p::parseIPConfigSummary("SSID : null\n"), (R{std::nullopt, false}));
  // The line is split at its first colon, so a name may contain colons itself.
  EXPECT_EQ(p::parseIPConfigSummary("SSID : a:b\n"), (R{"a:b", false}));
  // The key must be exactly SSID: longer keys that end in it and the lower-case form do not count.
  EXPECT_EQ(p::parseIPConfigSummary("BSSID : Home\nNetworkSSID : Home\nssid : Home\n"),
            (R{std::nullopt, false}));
  EXPECT_EQ(p::parseIPConfigSummary(""), (R{std::nullopt, false}));
}

// The network name is a line of its own, ending in a colon, after the header and a blank line. The
// neighbouring network has the same shape and must not be taken.
constexpr const char *systemProfiler = R"(Wi-Fi:

      Software Versions:
          CoreWLAN: 16.0 (1657)
      Interfaces:
        en0:
          Card Type: Wi-Fi  (0x14E4, 0x4387)
          Status: Connected
          Current Network Information:

            Home Net:
              PHY Mode: 802.11ax
              Channel: 36 (5GHz, 80MHz)
          Other Local Wi-Fi Networks:
            Neighbour:
              PHY Mode: 802.11n
)";

TEST(MacWiFiSSIDParser, SystemProfiler) {
  using R = p::SystemProfilerReport;
  // The fields are the name, whether a redacted name was seen, and the connection state, which
  // stays empty without a Status line.
  EXPECT_EQ(p::parseSystemProfiler(systemProfiler), (R{"Home Net", false, true}));

  struct Case {
    const char *what;
    std::string output;
    R expected;
  };
  // "Not Connected" contains the word Connected, so the status has to be compared as a whole.
  // After the header the first line that is not blank decides: "PHY Mode: 802.11ax" does not end
  // in a colon, so there is no name, and the "Home:" below it is not tried.
  const std::vector<Case> cases = {
      {"placeholder name",
       "Status: Connected\nCurrent Network Information:\n  <redacted>:\n",
       {std::nullopt, true, true}},
      {"marker without the word",
       "Current Network Information:\n  (null):\n",
       {std::nullopt, false, std::nullopt}},
      {"not connected", "  Status: Not Connected\n", {std::nullopt, false, false}},
      {"off", "Status: Off\n", {std::nullopt, false, false}},
      {"disconnected", "Status: Disconnected\n", {std::nullopt, false, false}},
      {"last status wins",
       "Status: Not Connected\nStatus: Connected\n",
       {std::nullopt, false, true}},
      {"first line after the header is not a name",
       "Status: Connected\nCurrent Network Information:\n  PHY Mode: 802.11ax\n  Home:\n",
       {std::nullopt, false, true}},
      {"header is the last line",
       "Current Network Information:\n   \n",
       {std::nullopt, false, std::nullopt}},
      {"header must stand alone",
       "  Current Network Information: x\n  Home:\n",
       {std::nullopt, false, std::nullopt}},
      {"quoted name", "Current Network Information:\n\t\"Cafe\":\n", {"Cafe", false, std::nullopt}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(p::parseSystemProfiler(c.output), c.expected) << c.what;
}

TEST(MacWiFiSSIDParser, WiFiDeviceFromHardwarePorts) {
  const std::string ports = "\nHardware Port: Ethernet\nDevice: en1\nEthernet Address: a\n\n"
                            "Hardware Port: Wi-Fi\nDevice: en0\nEthernet Address: b\n";
  // The device line belongs to the port line before it: en1 follows Ethernet and is passed over,
  // en0 follows Wi-Fi and is returned.
  EXPECT_EQ(p::parseWiFiDevice(ports), "en0");
  struct Case {
    std::string output;
    Opt device;
  };
  // The port name must be Wi-Fi or AirPort as a whole, in any case, so "Wi-Fi Direct" does not
  // match. A new port line ends the previous match, and an empty device for a matching port ends
  // the search, leaving en4 unread.
  const std::vector<Case> cases = {
      {"Hardware Port:  AirPort \n  Device:  en2  \n", "en2"},
      {"Hardware Port: WI-FI\nDevice: en3\n", "en3"},
      {"Hardware Port: Wi-Fi\nDevice:\nHardware Port: AirPort\nDevice: en4\n", std::nullopt},
      {"Hardware Port: Wi-Fi Direct\nDevice: en5\n", std::nullopt},
      {"Device: en0\nHardware Port: Wi-Fi\n", std::nullopt},
      {"Hardware Port: Wi-Fi\nHardware Port: Bluetooth PAN\nDevice: en6\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(p::parseWiFiDevice(c.output), c.device) << c.output;
}

TEST(MacWiFiSSIDParser, PreferredNetworks) {
  // Entries count after a header line and need a tab or four blanks before them, so "Ignored" and
  // "Two blanks" are dropped. Redacted and blank entries are skipped, and the list under the
  // second header is appended to the first.
  EXPECT_EQ(p::parsePreferredNetworks("\tIgnored\nPreferred networks on en0:\n\tHomeNet\n"
                                      "    \"Cafe Guest\"\n  Two blanks\n\t<redacted>\n"
                                      "\t   \nPreferred networks on en1:\n\tOffice\n"),
            (std::vector<std::string>{"HomeNet", "Cafe Guest", "Office"}));
  EXPECT_TRUE(p::parsePreferredNetworks("Preferred networks on en0:\n").empty());
  EXPECT_TRUE(p::parsePreferredNetworks("\tHome\n").empty());
  EXPECT_TRUE(p::parsePreferredNetworks("Error: en9 is not a Wi-Fi interface.\n").empty());
}

TEST(MacWiFiSSIDParser, IPConfigLinkActive) {
  struct Case {
    std::string output;
    std::optional<bool> active;
  };
  // The first readable value wins: "maybe" is passed over for the false after it, while a FALSE
  // after TRUE changes nothing. The value ignores case but must stand alone; the key must match in
  // case.
  const std::vector<Case> cases = {
      {ipconfigSummary, true},
      {"  LinkStatusActive : FALSE\n", false},
      {"LinkStatusActive : true", true},
      {"LinkStatusActive : fal\u017Fe", false}, // long s upper-cases to S
      {"LinkStatusActive : maybe\nLinkStatusActive : false\n", false},
      {"LinkStatusActive : TRUE\nLinkStatusActive : FALSE\n", true},
      {"LinkStatusActive : TRUE x\n", std::nullopt},
      {"linkStatusActive : TRUE\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(p::ipconfigLinkActive(c.output), c.active) << c.output;
}

TEST(MacWiFiSSIDParser, LinesBreakAtEveryUnicodeLineBreak) {
  // A break the parser did not know would leave both entries on one line, and Home would not be
  // found. U+0085, U+2028 and U+2029 take two or three bytes in UTF-8, so matching them means
  // looking ahead; the bytes E2 80 at the end of the last input begin such a sequence and stop
  // short.
  for (const std::string breakText :
       {"\n", "\r", "\r\n", "\v", "\f", "\u0085", "\u2028", "\u2029"}) {
    const std::string output = "SSID : <redacted>" + breakText + "SSID : Home" + breakText;
    EXPECT_EQ(p::parseIPConfigSummary(output), (p::IPConfigSummary{"Home", false}))
        << int(static_cast<unsigned char>(breakText[0]));
  }
  // A truncated multi-byte sequence at the very end is kept as text, never read past.
  EXPECT_EQ(p::parseWiFiDevice("Hardware Port: Wi-Fi\nDevice: en0\xE2\x80"), "en0\xE2\x80");
}

TEST(MacWiFiSSIDParser, Resolve) {
  using R = MacWiFiSSIDResult;
  struct Case {
    const char *what;
    std::vector<p::Probe> probes;
    bool sawRedaction;
    std::optional<bool> wifiConnected;
    std::optional<std::string> saved;
    R expected;
  };
  // The ranking is the first probe with a usable name, then the saved name, then the connection
  // state. In the first row an absent and a redacted probe are passed over and networksetup wins
  // before system_profiler is considered. Without a name, true gives redacted and false gives
  // notConnected whatever sawRedaction says; the flag decides just when the state is unknown.
  const std::vector<Case> cases = {
      {"first usable probe wins",
       {{"corewlan", std::nullopt},
        {"ipconfig", " <redacted> "},
        {"networksetup", " \"Home\" "},
        {"system_profiler", "Other"}},
       true,
       true,
       "Saved",
       R::detected("Home", "networksetup")},
      {"saved name when no probe has one",
       {{"corewlan", "null"}},
       true,
       true,
       "  Saved ",
       R::savedFallback("Saved")},
      {"placeholder saved name is not offered", {}, false, true, "<redacted>", R::redacted()},
      {"connected without a name", {}, false, true, std::nullopt, R::redacted()},
      {"not connected", {}, true, false, std::nullopt, R::notConnected()},
      {"unknown connection, nothing seen",
       {},
       false,
       std::nullopt,
       std::nullopt,
       R::notConnected()},
      {"unknown connection, redaction seen", {}, true, std::nullopt, std::nullopt, R::redacted()},
  };
  for (const Case &c : cases)
    EXPECT_EQ(p::resolve(c.probes, c.sawRedaction, c.wifiConnected, c.saved), c.expected) << c.what;

  EXPECT_EQ(R::detected("Home", "ipconfig").ssid(), "Home");
  EXPECT_EQ(R::detected("Home", "ipconfig").source(), "ipconfig");
  EXPECT_EQ(R::savedFallback("Saved").ssid(), "Saved");
  EXPECT_EQ(R::redacted().ssid(), std::nullopt);
  EXPECT_EQ(R::notConnected().ssid(), std::nullopt);
  // Equality covers the source and the kind as well as the name.
  EXPECT_NE(R::detected("Home", "a"), R::detected("Home", "b"));
  EXPECT_NE(R::detected("Home", "a"), R::savedFallback("Home"));
}

} // namespace
} // namespace dialgrove
