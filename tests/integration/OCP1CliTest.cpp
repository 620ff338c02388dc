// `dialgrove ocp1 ...` as a user runs it: the built binary, its output and exit status.

#include "RunCli.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace dialgrove {
namespace {

using testing::lines;
using testing::runDialgrove;

// Checks the `ocp1 decode` and `ocp1 command` subcommands by running the binary and comparing what
// it prints. Decoding takes hex from an argument, or from stdin when the argument is "-", and
// prints one JSON object per PDU. Bytes that do not form a whole message shorten the output and
// add a note but still succeed, whereas text that is not hex fails with no output. Building a
// command is the reverse path: options in, one line of hex out, with ranges checked first.
TEST(OCP1Cli, DecodePrintsOneLinePerPduInWireOrder) {
  // The size field counts every byte after the 3b sync byte. The response is 24 bytes long, so it
  // carries 0x17, which is 23. Its inner size 0x0e covers itself, the handle, status, count and
  // four parameter bytes: 4 + 4 + 1 + 1 + 4 = 14.
  const std::string wire =
      // response with a float gain, handle 1
      "3b0001000000170300010000000e000000010001c1400000"
      // notification from 310 to 1055, event 1.1, with a context byte
      "3b00010000002202000100000019"
      "0000041f00010001020001000000013600010001ff"
      // keep-alive, milliseconds form
      "3b00010000000d04000100001388"
      // message type 7
      "3b000100000009070000";
  const auto r = runDialgrove({"ocp1", "decode", wire});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Parameters stay raw hex, so the float -12 shows as c1400000. The notification's context byte
  // is left out, and an unknown message type gives a line instead of an error.
  const std::vector<std::string> expected{
      R"({"type":"response","handle":1,"status":0,"parameterCount":1,"parameters":"c1400000"})",
      R"({"type":"notification","target":1055,"emitter":310,"eventLevel":1,"eventIndex":1,"parameters":"ff"})",
      R"({"type":"keepAlive"})",
      R"({"type":"other","messageType":7})",
  };
  EXPECT_EQ(lines(r.out), expected);
}

TEST(OCP1Cli, DecodeAcceptsSeparatorsUpperCaseAndStdin) {
  // This keep-alive has the two-byte time, so its size is 0b, against 0d for the four-byte form;
  // both print the same line.
  const auto spaced = runDialgrove({"ocp1", "decode", "3B 00 01 00:00:00:0B 04 00 01 00 05"});
  EXPECT_EQ(spaced.status, 0) << spaced.err;
  EXPECT_EQ(spaced.out, "{\"type\":\"keepAlive\"}\n");
  // Any ASCII white space separates, as in the midi commands.
  const auto lined = runDialgrove({"ocp1", "decode", "3b\t00\n01\v00\f00\r00 0b 0400 0100 05"});
  EXPECT_EQ(lined.status, 0) << lined.err;
  EXPECT_EQ(lined.out, "{\"type\":\"keepAlive\"}\n");

  // The whole capture is too long for one argument.
  std::ifstream in(DIALGROVE_TEST_DATA_DIR "/ocp1-mix.bin", std::ios::binary);
  ASSERT_TRUE(in) << "missing " DIALGROVE_TEST_DATA_DIR "/ocp1-mix.bin";
  // Unsigned char matters here: a negative char shifted right by four would index before the start
  // of `digits`.
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  std::string text;
  static constexpr char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
    // A line break after every 32 bytes, so the piped text also exercises separators in a long
    // input.
    if (i % 32 == 31)
      text += '\n';
  }
  const auto piped = runDialgrove({"ocp1", "decode", "-"}, text);
  EXPECT_EQ(piped.status, 0) << piped.err;
  const auto out = lines(piped.out);
  ASSERT_EQ(out.size(), 13300u);
  EXPECT_EQ(
      out.front(),
      R"({"type":"response","handle":1,"status":0,"parameterCount":1,"parameters":"80000000"})");
  // Each line is parsed by itself, since the output is one JSON object per line and not one
  // document.
  for (const std::string &line : out)
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
}

TEST(OCP1Cli, DecodeOfMalformedBytesShortensTheOutput) {
  // A good keep-alive, then a message that claims more bytes than there are.
  const auto r = runDialgrove({"ocp1", "decode", "3b00010000000b04000100053b0001000000ff0300"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"type\":\"keepAlive\"}\n");
  EXPECT_EQ(r.err, "dialgrove ocp1 decode: 9 bytes after byte 12 are not a whole message and "
                   "were not decoded\n");
  // Nothing at all prints nothing, says nothing and succeeds.
  const auto none = runDialgrove({"ocp1", "decode", ""});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");
  // Whole messages only: no note.
  const auto whole = runDialgrove({"ocp1", "decode", "3b00010000000b0400010005"});
  EXPECT_EQ(whole.err, "");
}

TEST(OCP1Cli, DecodeRefusesStandardInputOverSixteenMiB) {
  const std::string keepAlive = "3b00010000000b0400010005";
  // The limit applies to the text as read, separators included: spaces pad the input to exactly
  // 16777216 characters, though only 12 bytes are encoded.
  std::string atLimit(16 * 1024 * 1024 - keepAlive.size(), ' ');
  atLimit += keepAlive;
  const auto fits = runDialgrove({"ocp1", "decode", "-"}, atLimit);
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(fits.out, "{\"type\":\"keepAlive\"}\n");

  // One character more also makes the digit count odd, yet the size is what gets reported.
  const auto over = runDialgrove({"ocp1", "decode", "-"}, atLimit + "0");
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.out, "");
  EXPECT_EQ(
      over.err,
      "dialgrove ocp1 decode: stdin holds more than 16 MiB of hex; decode a shorter capture\n");
}

TEST(OCP1Cli, DecodeRejectsInvalidHex) {
  // A "0x" prefix is refused here, unlike in the numeric options. A character that cannot be shown
  // as plain ASCII is named by its byte value: c3 is 195.
  const std::pair<std::string, std::string> cases[] = {
      {"3b0", "an odd number of hex digits"},
      {"3b0g", "not a hex digit: 'g'"},
      {"0x3b", "not a hex digit: 'x'"},
      {"3b\x01", "not a hex digit: byte 1"},
      {"3b\xc3\xa9", "not a hex digit: byte 195"},
  };
  for (const auto &[bad, reason] : cases) {
    const auto r = runDialgrove({"ocp1", "decode", bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.out, "") << bad;
    EXPECT_NE(r.err.find("dialgrove ocp1 decode: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err, "dialgrove ocp1 decode: " + reason + "\n");
  }
}

TEST(OCP1Cli, CommandPrintsTheMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // In the first case, method 3.5 becomes two 16-bit halves, 0003 and 0005. The command's own size
  // is 4 + 4 + 4 + 4 + 1 = 17, or 0x11, and nine more header bytes make the outer 0x1a.
  const Case cases[] = {
      {{"--handle", "1", "--target", "100", "--method", "3.5"},
       "3b00010000001a0100010000001100000001000000640003000500"},
      {{"--handle", "0x10", "--target", "4294967295", "--method", "65535.0", "--params",
        "00 04 00 01"},
       "3b00010000001e0100010000001500000010ffffffffffff00000100040001"},
      {{"--handle", "2", "--target", "7", "--method", "4.2", "--params", "0001AB", "--count", "2"},
       "3b00010000001d010001000000140000000200000007000400020200"
       "01ab"},
      {{"--handle", "2", "--target", "7", "--method", "1.1", "--count", "010"},
       "3b00010000001a010001000000110000000200000007000100010a"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args{"ocp1", "command"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = runDialgrove(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out + "\n");
  }
}

TEST(OCP1Cli, CommandRejectsBadOptions) {
  // Just past each limit: 4294967296 is one more than a 32-bit handle holds, 65536 one more than a
  // 16-bit method index, and 256 one more than the count byte. A method needs both halves, so "3"
  // and ".1" fail, and the last case has no handle at all.
  const std::vector<std::vector<std::string>> cases{
      {"--handle", "-1", "--target", "1", "--method", "1.1"},
      {"--handle", "4294967296", "--target", "1", "--method", "1.1"},
      {"--handle", "1", "--target", "x", "--method", "1.1"},
      {"--handle", "1", "--target", "1", "--method", "3"},
      {"--handle", "1", "--target", "1", "--method", "3.65536"},
      {"--handle", "1", "--target", "1", "--method", ".1"},
      {"--handle", "1", "--target", "1", "--method", "1.1", "--params", "abc"},
      {"--handle", "1", "--target", "1", "--method", "1.1", "--count", "256"},
      {"--target", "1", "--method", "1.1"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args{"ocp1", "command"};
    args.insert(args.end(), c.begin(), c.end());
    const auto r = runDialgrove(args);
    // Only a nonzero status is required here; the two exact messages are checked below.
    EXPECT_NE(r.status, 0) << c[1];
    EXPECT_EQ(r.out, "") << c[1];
    EXPECT_FALSE(r.err.empty());
  }
  const auto tooLarge = runDialgrove(
      {"ocp1", "command", "--handle", "4294967296", "--target", "1", "--method", "1.1"});
  EXPECT_EQ(tooLarge.err, "dialgrove ocp1 command: --handle must be a number from 0 to "
                          "4294967295, not \"4294967296\"\n");
  // A prefix without digits is not read as zero.
  const auto count = runDialgrove(
      {"ocp1", "command", "--handle", "1", "--target", "1", "--method", "1.1", "--count", "0x"});
  EXPECT_EQ(count.err,
            "dialgrove ocp1 command: --count must be a number from 0 to 255, not \"0x\"\n");
}

} // namespace
} // namespace dialgrove
