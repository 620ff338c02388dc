/*
 * Drives a simulated puck session through the command line and checks the JSON lines it prints.
 * Each test but the last passes a script on stdin, one command per line, which steers the session.
 * The first test compares the whole output in order, the next picks out knob turns and connection
 * states, and the last two cover bad input and a bad option. The helpers set apart the virtual
 * port's lines, so the exact comparison holds on every machine.
 */
#include "RunCli.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace dialgrove::testing {
namespace {

// The lines of the session, without the virtual port's (which depend on the machine: a sequencer
// or none); the system log's go to stderr.
std::vector<nlohmann::json> jsonLines(const std::string &out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, text that is not JSON comes back as a discarded value, so the check
    // below fails with the line shown and the loop goes on.
    auto j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << line;
    EXPECT_FALSE(j.contains("log")) << line;
    if (!j.contains("virtualMIDI")) {
      lines.push_back(std::move(j));
    }
  }
  return lines;
}

// The virtual port's state comes before the first connection state: created, or failed with the
// failed call named.
void expectVirtualMIDIState(const std::string &out) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    // A fatal assertion returns from this helper only; the calling test goes on to its own checks.
    ASSERT_FALSE(j.contains("state")) << "no virtual port state before the connection\n" << out;
    if (j.contains("virtualMIDI")) {
      const auto &state = j["virtualMIDI"];
      EXPECT_EQ(state["name"], "Zerin TX") << line;
      ASSERT_TRUE(state["state"] == "created" || state["state"] == "failed") << line;
      if (state["state"] == "failed") {
        EXPECT_TRUE(state["error"].is_string()) << line;
      }
      return;
    }
  }
  ADD_FAILURE() << "no virtual port state\n" << out;
}

// The scripted session: found, connected, link ready, knob turns, the adopted puck dropping out
// and coming back, the update mode and the return from it.
TEST(PuckCliTest, SimulatedSessionFromFoundToUpdateMode) {
  // Each restore waits for the state that the loss of the link leads to, first reconnecting and
  // then otaModeRequested, so the expected list can fix the order of the lines.
  const std::string script = R"({"waitFor":"linkReady"}
{"turn":{"cc":28,"value":60}}
{"packet":"80 80 90 3c 64 80 b4 15 07"}
{"adopt":true}
{"drop":true}
{"waitFor":"reconnecting"}
{"restore":true}
{"waitFor":"linkReady"}
{"ota":true}
{"waitFor":"otaModeRequested"}
{"restore":true}
{"waitFor":"linkReady"}
)";
  const CliResult r = runDialgrove({"puck", "watch", "--simulated"}, script);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("input line"), std::string::npos) << r.err;
  expectVirtualMIDIState(r.out);
  const nlohmann::json id = "5A17D00C-0000-4000-8000-5A17D00C0001";
  const nlohmann::json connected = {{"state", "connected"}, {"name", "Zerin TX"}, {"id", id}};
  // For example 176, 28 and 60 are 0xB0, 0x1C and 0x3C, which follow 0x20 in the word 0x20B01C3C.
  // The low four bits of the status plus one give the channel, so 180 (0xB4) is channel 5.
  auto midi = [](int status, int d1, int d2, int channel, const char *ump, const char *summary) {
    return nlohmann::json{{"midi",
                           {{"status", status},
                            {"data1", d1},
                            {"data2", d2},
                            {"byteCount", 3},
                            {"channel", channel},
                            {"umpWord", ump},
                            {"summary", summary}}}};
  };
  // The packet carries two messages, 90 3c 64 and b4 15 07, but yields one knob line, printed
  // ahead of both midi lines: the note gives none, and CC 21 counts although it is on channel 5.
  // After the drop the adopted puck goes to reconnecting, not back through scanning and
  // connecting.
  const std::vector<nlohmann::json> expected = {
      {{"state", "scanning"}, {"name", nullptr}, {"id", nullptr}},
      {{"state", "connecting"}, {"name", nullptr}, {"id", nullptr}},
      connected,
      {{"linkReady", true}},
      {{"knobCC", {{"cc", 28}, {"value", 60}}}},
      midi(176, 28, 60, 1, "0x20B01C3C", "CC 28 = 60 (Ch 1)"),
      {{"knobCC", {{"cc", 21}, {"value", 7}}}},
      midi(144, 60, 100, 1, "0x20903C64", "Note On 60 v100 (Ch 1)"),
      midi(180, 21, 7, 5, "0x20B41507", "CC 21 = 7 (Ch 5)"),
      {{"error", "The connection has timed out unexpectedly."}},
      {{"state", "reconnecting"}, {"name", "Zerin TX"}, {"id", id}},
      connected,
      {{"linkReady", true}},
      {{"state", "otaModeRequested"}, {"name", "Zerin TX"}, {"id", id}},
      {{"banner", "Entering Wi-Fi OTA mode (SoftAP Tessalumen-OTA at 192.168.4.1)"}},
      connected, // no error for the expected disconnect
      {{"linkReady", true}},
  };
  EXPECT_EQ(jsonLines(r.out), expected) << r.out;
}

// Without waits: what needs the link waits for it, so the turns before the first connection and
// after the link came back all arrive.
TEST(PuckCliTest, ScriptWithoutWaitsStillReachesTheKnob) {
  // The packet, here without spaces, holds b0 1c 3c, the same CC 28 = 60 as the turn before it,
  // which is why that pair is expected twice.
  const CliResult r = runDialgrove({"puck", "watch", "--simulated"},
                                   "{\"turn\":{\"cc\":28,\"value\":60}}\n"
                                   "{\"packet\":\"8080b01c3c\"}\n{\"drop\":true}\n"
                                   "{\"restore\":true}\n{\"turn\":{\"cc\":87,\"value\":127}}\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("input line"), std::string::npos) << r.err;
  std::vector<nlohmann::json> knob;
  std::vector<std::string> states;
  for (const auto &line : jsonLines(r.out)) {
    if (line.contains("knobCC")) {
      knob.push_back(line["knobCC"]);
    }
    if (line.contains("state")) {
      states.push_back(line["state"]);
    }
  }
  EXPECT_EQ(knob, (std::vector<nlohmann::json>{{{"cc", 28}, {"value", 60}},
                                               {{"cc", 28}, {"value", 60}},
                                               {{"cc", 87}, {"value", 127}}}));
  // Nothing is adopted in this script, so the lost puck is scanned for anew and reconnecting does
  // not appear.
  EXPECT_EQ(states, (std::vector<std::string>{"scanning", "connecting", "connected", "scanning",
                                              "connecting", "connected"}))
      << r.out;
}

// Four bad lines and a blank one leave the exit status at 0; the reports go to stderr, with lines
// counted from 1.
TEST(PuckCliTest, BadInputLinesAreReportedAndSkipped) {
  const CliResult r = runDialgrove({"puck", "watch", "--simulated"},
                                   "not json\n{\"turn\":{\"cc\":300,\"value\":1}}\n"
                                   "{\"packet\":\"zz\"}\n{\"fly\":true}\n\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("input line 1: not a JSON object with one command"), std::string::npos);
  EXPECT_NE(r.err.find("input line 2: \"cc\" must be a number from 0 to 127"), std::string::npos);
  EXPECT_NE(r.err.find("input line 3: \"packet\" must be hex text"), std::string::npos);
  EXPECT_NE(r.err.find("input line 4: unknown command \"fly\""), std::string::npos);
}

// A status other than 0 is enough here; the text of the refusal is not checked.
TEST(PuckCliTest, SecondsMustBeANumberInRange) {
  const CliResult r = runDialgrove({"puck", "watch", "--simulated", "--seconds", "-1"});
  EXPECT_NE(r.status, 0);
}

} // namespace
} // namespace dialgrove::testing
