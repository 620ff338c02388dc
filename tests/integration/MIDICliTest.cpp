// Runs the built dialgrove binary and checks what `dialgrove midi ...` prints and returns.

#include "RunCli.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace dialgrove {
namespace {

using testing::lines;
using CliRun = testing::CliResult;

// Starts the built binary once per call and compares its stdout, stderr and exit status with exact
// text. Decoding is tested as a stream: each packet argument gives one JSON line, and an open
// SysEx carries over from one argument to the next. A bad argument ends the decoding but leaves
// the lines before it printed. Encoding is tested through tables of arguments, each giving either
// one line of hex or an error that names the rejected argument.
CliRun runCli(const std::vector<std::string> &args) {
  return testing::runDialgrove(args);
}

TEST(MIDICli, DecodePrintsOneCompactLinePerPacket) {
  const CliRun r = runCli(
      {"midi", "decode", "80 80\tB0\n07 64", "80:80:f0:01:81:F8", "80 03 81 f7", "80 80 C0 05 06"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 4u);
  // After the two leading 80 bytes, B0 07 64 is status 176 with data 7 and 100. The umpWord puts
  // 0x20 (MIDI 1.0 channel voice, group 0) before those same three bytes.
  EXPECT_EQ(out[0], R"j({"messages":[{"status":176,"data1":7,"data2":100,"byteCount":3,)j"
                    R"j("channel":1,"umpWord":"0x20B00764","summary":"CC 7 = 100 (Ch 1)"}],)j"
                    R"j("inSysEx":false})j");
  // The SysEx opened by the second packet spans into the third.
  EXPECT_EQ(out[1], R"j({"messages":[{"status":248,"data1":0,"data2":0,"byteCount":1,"channel":0,)j"
                    R"j("umpWord":"0x10F80000","summary":"Sys 0xF8"}],"inSysEx":true})j");
  // 03 is still SysEx data and F7 closes it, so the packet yields no message but clears the flag.
  EXPECT_EQ(out[2], R"j({"messages":[],"inSysEx":false})j");
  // Running status: C0 05 is one program change, and the lone 06 reuses C0 for a second one. Each
  // counts two bytes, as a program change has a single data byte.
  const auto last = nlohmann::json::parse(out[3]);
  ASSERT_EQ(last["messages"].size(), 2u);
  EXPECT_EQ(last["messages"][1]["summary"], "PC 6 (Ch 1)");
  EXPECT_EQ(last["messages"][1]["byteCount"], 2);
}

TEST(MIDICli, DecodeStopsAtTheFirstArgumentThatIsNotHex) {
  struct Case {
    std::vector<std::string> packets;
    std::size_t linesBefore;
    std::string named;
    std::string reason;
  };
  // In the first case the third packet is valid but must not be printed, so one line is expected,
  // not two.
  const std::vector<Case> cases = {
      {{"80 80 b0 07 64", "80 8g", "80 80 b0 07 64"}, 1, "argument 2 \"80 8g\"", "is not hex"},
      {{"808"}, 0, "argument 1 \"808\"", "has an odd number of hex digits"},
      {{"80 80", "0x80"}, 1, "argument 2 \"0x80\"", "is not hex"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.named);
    std::vector<std::string> args{"midi", "decode"};
    args.insert(args.end(), c.packets.begin(), c.packets.end());
    const CliRun r = runCli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.out).size(), c.linesBefore);
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.named + " " + c.reason + ";"), std::string::npos) << r.err;
    // A single line on stderr shows that nothing after the first bad argument is reported either.
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  }
}

TEST(MIDICli, EncodePrintsLowerCaseHex) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Out-of-range values are treated differently by command. A cc value is masked to seven bits:
  // 200 & 0x7F is 72, printed as 48. A meter level is clamped: 200 becomes 7f. Label text is
  // trimmed, and the two UTF-8 bytes of the accented letter become one 3f, a question mark.
  const std::vector<Case> cases = {
      {{"cc", "1", "28", "100"}, "8080b01c64\n"},
      {{"cc", "16", "87", "200"}, "8080bf5748\n"},
      {{"cc", "0x01", "0x1C", "0x64"}, "8080b01c64\n"},
      {{"label", "analogueInput", "0", "Vocal"}, "8080f07d3d7a010100566f63616c80f7\n"},
      {{"label", "1", "2", "  Caf\xC3\xA9  "}, "8080f07d3d7a0101024361663f80f7\n"},
      {{"label", "200", "0", ""}, "8080f07d3d7a01480080f7\n"}, // raw kind, masked
      {{"host-status", "ready", "1"}, "8080f07d3d7a02040180f7\n"},
      {{"host-status", "3", "0"}, "8080f07d3d7a02030080f7\n"},
      {{"meter", "2", "200", "90", "1"}, "8080f07d3d7a03027f5a0180f7\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args{"midi", "encode"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const CliRun r = runCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(MIDICli, EncodeRejectsBadNumbersAndNames) {
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  // The limit is a whole byte, not seven bits: 256 fails here while 200 passes above. Names are
  // case-sensitive, so "Ready" is refused, and a number must be used up entirely, so "1x" and a
  // bare "0x" fail.
  const std::vector<Case> cases = {
      {{"cc", "1", "256", "0"}, "\"256\""},         {{"cc", "one", "7", "0"}, "\"one\""},
      {{"cc", "1", "7", "-1"}, "\"-1\""},           {{"cc", "0x", "7", "0"}, "\"0x\""},
      {{"cc", "0x100", "7", "0"}, "\"0x100\""},     {{"label", "mainMix", "0", "x"}, "\"mainMix\""},
      {{"label", "300", "0", "x"}, "\"300\""},      {{"label", "volumeStrip", "1x", "x"}, "\"1x\""},
      {{"host-status", "Ready", "0"}, "\"Ready\""}, {{"host-status", "ready", "999"}, "\"999\""},
      {{"meter", "0", "0", "0", ""}, "FLAGS"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args{"midi", "encode"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0] + " " + c.named);
    const CliRun r = runCli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
  }
  // The message quotes the argument as it was typed, not the 256 it stands for.
  const CliRun tooLarge = runCli({"midi", "encode", "cc", "1", "0x100", "0"});
  EXPECT_EQ(tooLarge.err,
            "dialgrove midi encode cc: CC must be a number from 0 to 255, not \"0x100\"\n");
}

} // namespace
} // namespace dialgrove
