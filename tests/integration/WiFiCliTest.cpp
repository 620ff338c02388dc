// `dialgrove wifi parse KIND FILE` as a user runs it against saved tool outputs.

#include "RunCli.h"
#include "TempFolder.h"

#include <string>
#include <vector>

namespace dialgrove {
namespace {

using testing::runDialgrove;

// Writes sample tool outputs to a temporary file, runs the command on it and compares exit status,
// standard output and standard error. Three outcomes are kept apart: text that was read gives one
// line of JSON and status 0, even when nothing was found in it; text that is not UTF-8 gives the
// JSON of empty output plus a notice on standard error, still with status 0; an unknown kind or a
// file that cannot be read gives status 1 and no JSON.
TEST(WiFiCli, ParsePrintsEachToolsResultAsJSON) {
  struct Case {
    std::string kind;
    std::string output;
    std::string json;
  };
  // null means the text does not say, which differs from a negative answer: link prints false for
  // FALSE but null for empty text. The redacted placeholder gives a null ssid with redacted true,
  // while a missing network gives redacted false. In the preferred list the quotes around Guest
  // are taken off and the entry null is dropped.
  const std::vector<Case> cases = {
      {"airport", "Current Wi-Fi Network: \"Home Net\"\n", "\"Home Net\""},
      {"airport", "You are not associated with an AirPort network.\n", "null"},
      {"ipconfig", "<dictionary> {\n  BSSID : <redacted>\n  SSID : <redacted>\n}\n",
       R"({"ssid":null,"redacted":true})"},
      {"ipconfig", "  SSID : Office\n", R"({"ssid":"Office","redacted":false})"},
      {"system-profiler",
       "Wi-Fi:\n  en0:\n    Status: Connected\n    Current Network Information:\n      Cafe:\n"
       "        PHY Mode: 802.11ac\n",
       R"({"ssid":"Cafe","redacted":false,"connected":true})"},
      {"system-profiler", "Wi-Fi:\n", R"({"ssid":null,"redacted":false,"connected":null})"},
      {"hardware-ports",
       "Hardware Port: Ethernet\nDevice: en1\n\nHardware Port: Wi-Fi\nDevice: en0\n", "\"en0\""},
      {"hardware-ports", "Hardware Port: Ethernet\nDevice: en1\n", "null"},
      {"preferred", "Preferred networks on en0:\n\tHome\n\t\"Guest\"\n\tnull\n",
       R"(["Home","Guest"])"},
      {"preferred", "", "[]"},
      {"link", "  LinkStatusActive : FALSE\n", "false"},
      {"link", "", "null"},
      {"airport", "Current Wi-Fi Network: Caf\xC3\xA9\n", "\"Caf\xC3\xA9\""},
  };
  testing::TempFolder folder;
  for (const Case &c : cases) {
    // The same path is used for each case, so a case relies on writeFile replacing the text of the
    // one before.
    const auto file = folder.path() / "output.txt";
    testing::writeFile(file, c.output);
    const auto r = runDialgrove({"wifi", "parse", c.kind, file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Finding no network is a normal answer and must not produce a message.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.json + "\n") << c.kind << ": " << c.output;
  }
}

// The companion's tool runner takes output that is not UTF-8 for no output, so a name it would
// never see is not printed either.
TEST(WiFiCli, OutputThatIsNotUTF8ReadsAsNoOutput) {
  struct Case {
    std::string kind;
    std::string output;
    std::string json;
  };
  // One bad byte discards the whole output, not just its line: the ipconfig case has a valid SSID
  // line before the \xFF and still yields a null ssid. The last case ends in two bytes of a
  // three-byte sequence, so a cut-off character counts as invalid too, and Home is lost with it.
  const std::vector<Case> cases = {
      {"airport", "Current Wi-Fi Network: Caf\xE9\n", "null"},
      {"ipconfig", "  SSID : Office\n  Name : \xFF\n", R"({"ssid":null,"redacted":false})"},
      {"preferred", "Preferred networks on en0:\n\tHome\n\t\xE2\x82\n", "[]"},
  };
  testing::TempFolder folder;
  const auto file = folder.path() / "output.txt";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    testing::writeFile(file, c.output);
    const auto r = runDialgrove({"wifi", "parse", c.kind, file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.json + "\n");
    EXPECT_EQ(r.err, "dialgrove wifi parse: " + file.string() +
                         " is not UTF-8 text; read as no output, as the companion does\n");
  }
}

TEST(WiFiCli, OutputAtTheBoundIsRead) {
  testing::TempFolder folder;
  const auto file = folder.path() / "output.txt";
  const std::string line = "Current Wi-Fi Network: Home\n";
  // The line is 28 bytes, so 1048548 line breaks fill the file to exactly 1048576 bytes. The limit
  // is inclusive, and the blank lines must not disturb the name.
  testing::writeFile(file, line + std::string(1024 * 1024 - line.size(), '\n'));
  const auto r = runDialgrove({"wifi", "parse", "airport", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\"Home\"\n");
}

TEST(WiFiCli, UnknownKindOrUnreadableFileFails) {
  testing::TempFolder folder;
  const auto file = folder.path() / "output.txt";
  testing::writeFile(file, "Current Wi-Fi Network: Home\n");
  const auto huge = folder.path() / "huge.txt";
  // One byte over the limit, the smallest size that must be refused.
  testing::writeFile(huge, std::string(1024 * 1024 + 1, '\n'));
  struct Case {
    std::vector<std::string> args;
    std::string errorPart;
  };
  // The parts are substrings because the full messages also carry paths that change from run to
  // run. /dev/zero never ends and reports no useful size, so that case finishes only if the
  // reading itself stops at the limit.
  const std::vector<Case> cases = {
      {{"wifi", "parse", "airports", file.string()}, "KIND must be one of airport, ipconfig"},
      {{"wifi", "parse", "airport", (folder.path() / "none.txt").string()}, "No such file"},
      {{"wifi", "parse", "link", folder.path().string()}, "Is a directory"},
      // The detector keeps 1 MiB of a tool's output; so does the command.
      {{"wifi", "parse", "airport", huge.string()}, "holds more than 1 MiB"},
      {{"wifi", "parse", "preferred", "/dev/zero"},
       "cannot read /dev/zero: it holds more than 1 MiB"},
  };
  for (const Case &c : cases) {
    const auto r = runDialgrove(c.args);
    EXPECT_EQ(r.status, 1);
    // A script reading standard output must not mistake a failure for the answer null.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("dialgrove wifi parse: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
  }
}

} // namespace
} // namespace dialgrove
