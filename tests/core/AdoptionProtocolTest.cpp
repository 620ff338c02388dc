/*
 * Checks the JSON a host and a puck exchange: commands are encoded, cut to size and decoded again,
 * and two kinds of info record are decoded. The remaining tests cover byte-wise text cutting and
 * the cleaning of hardware names. Most tests walk a table whose rows hold an input and the
 * expected bytes, value or error text. Encoding and decoding return either a value or an error, so
 * the loops assert which one they got before reading it. The tests share only constants and one
 * helper, so they can run in any order.
 */
#include "core/OTAEndpointInfo.h"
#include "core/ProvisionCommand.h"
#include "core/PuckDeviceInfo.h"
#include "core/PuckHardwareModel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using Kind = ProvisionCommandError::Kind;

// Turns the payload into a string so that a failed comparison prints readable JSON instead of a
// list of numbers.
std::string text(const std::vector<std::uint8_t> &bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// 36 characters, the length of a UUID text.
const std::string hostID36 = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

// Compares whole payloads byte for byte, so key order, the lack of spaces and the choice of
// escapes are all pinned down. Keys come out in alphabetical order, which is why "pass" stands
// before "ssid" although enterOTA takes the name first.
TEST(ProvisionCommand, EncodesExactBytes) {
  struct Case {
    const char *what;
    ProvisionCommand command;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"adopt", ProvisionCommand::adopt(hostID36, "Studio Mac", Model::fourI4),
       R"({"cmd":"adopt","host_id":")" + hostID36 + R"(","host_name":"Studio Mac","model":2})"},
      {"adopt trims the id, not the name",
       ProvisionCommand::adopt(" \t abc\n", " Mac ", Model::solo),
       R"({"cmd":"adopt","host_id":"abc","host_name":" Mac ","model":0})"},
      {"adopt keeps slashes and escapes quotes",
       ProvisionCommand::adopt("a/b", "Al's \"Mac\"\\1", Model::twoI2),
       R"({"cmd":"adopt","host_id":"a/b","host_name":"Al's \"Mac\"\\1","model":1})"},
      {"adopt keeps UTF-8", ProvisionCommand::adopt("id", "Jörg’s Mac", Model::twoI2),
       "{\"cmd\":\"adopt\",\"host_id\":\"id\",\"host_name\":\"J\xC3\xB6rg\xE2\x80\x99s "
       "Mac\",\"model\":1}"},
      {"set model", ProvisionCommand::setModel(Model::eighteenI20),
       R"({"cmd":"set_model","model":5})"},
      {"enter OTA with Wi-Fi", ProvisionCommand::enterOTA("Home/5G", "p/w"),
       R"({"cmd":"enter_ota","pass":"p/w","ssid":"Home/5G"})"},
      {"enter OTA without pass", ProvisionCommand::enterOTA("Home", std::nullopt),
       R"({"cmd":"enter_ota","pass":"","ssid":"Home"})"},
      {"enter OTA keeps blanks in the name", ProvisionCommand::enterOTA(" ", "x"),
       R"({"cmd":"enter_ota","pass":"x","ssid":" "})"},
      {"enter OTA without name", ProvisionCommand::enterOTA(std::nullopt, "secret"),
       R"({"cmd":"enter_ota"})"},
      {"enter OTA with empty name", ProvisionCommand::enterOTA("", "secret"),
       R"({"cmd":"enter_ota"})"},
      {"unadopt", ProvisionCommand::unadopt(), R"({"cmd":"unadopt"})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = c.command.encodeJSON();
    // ASSERT rather than EXPECT, because the next line dereferences the result and must not run on
    // an error.
    ASSERT_TRUE(bytes.has_value()) << bytes.error().description();
    EXPECT_EQ(text(*bytes), c.expected);
  }
}

// The limits count bytes: 36 for the host ID, 32 for the host name and the ssid, 64 for the
// password. Texts that are too long are shortened silently and do not make the encoding fail.
TEST(ProvisionCommand, CutsTextsToFirmwareLimits) {
  const std::string name31 = std::string(31, 'n');
  const std::string longID = hostID36 + "EXTRA";
  // Two cuts in one call. The ID must be trimmed before it is cut, or the two leading blanks would
  // use up room and leave only 34 of its characters. The name is 31 + 2 = 33 bytes; a plain cut at
  // 32 would split the two-byte é, so the whole character goes and 31 bytes remain.
  const auto adopt = ProvisionCommand::adopt("  " + longID, name31 + "\xC3\xA9", Model::solo);
  const auto bytes = adopt.encodeJSON();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(text(*bytes), R"({"cmd":"adopt","host_id":")" + hostID36 + R"(","host_name":")" +
                              name31 + R"(","model":0})");

  const auto ota =
      ProvisionCommand::enterOTA(std::string(40, 's'), std::string(70, 'p')).encodeJSON();
  ASSERT_TRUE(ota.has_value());
  EXPECT_EQ(text(*ota), R"({"cmd":"enter_ota","pass":")" + std::string(64, 'p') + R"(","ssid":")" +
                            std::string(32, 's') + R"("})");
}

// Covers the three error kinds of encodeJSON: a blank host ID, a payload that is too large and
// text that is not UTF-8. The size is checked on the finished JSON, so texts within their own
// limits can still fail together.
TEST(ProvisionCommand, Errors) {
  // The last entry is the ideographic space, so trimming has to know Unicode blanks and not only
  // the ASCII ones.
  for (const char *blank : {"", "   ", " \t\r\n", "\u3000"}) {
    const auto r = ProvisionCommand::adopt(blank, "Mac", Model::solo).encodeJSON();
    ASSERT_FALSE(r.has_value()) << blank;
    EXPECT_EQ(r.error().kind, Kind::emptyHostID);
    EXPECT_EQ(r.error().description(), "Host ID must not be empty when adopting an Zerin TX puck.");
  }

  // 32 U+0001 fit the name limit but each is written as a six-character escape.
  const auto tooLarge =
      ProvisionCommand::adopt(hostID36, std::string(32, '\x01'), Model::solo).encodeJSON();
  ASSERT_FALSE(tooLarge.has_value());
  // The JSON with empty texts takes 53 bytes, so the expected length is 53 + 36 + 192 = 281. The
  // error carries the length that was reached as well as the limit.
  const std::size_t expectedLength =
      std::string(R"({"cmd":"adopt","host_id":"","host_name":"","model":0})").size() + 36 + 32 * 6;
  EXPECT_EQ(tooLarge.error(), ProvisionCommandError::payloadTooLarge(expectedLength, 240));
  EXPECT_EQ(tooLarge.error().description(),
            "Control payload (" + std::to_string(expectedLength) +
                " bytes) exceeds Firmware 0.3.0 limit (240 bytes).");

  // The limit itself is allowed; one escaped byte more is not.
  const std::string escapes25(25, '\x01');
  // 53 bytes of frame, 36 of ID, 25 escapes of six bytes and one plain letter give exactly 240.
  // Below, a quote replaces the letter and is written as two bytes, which makes 241.
  const auto atLimit = ProvisionCommand::adopt(hostID36, escapes25 + "a", Model::solo).encodeJSON();
  ASSERT_TRUE(atLimit.has_value());
  EXPECT_EQ(atLimit->size(), 240u);
  const auto overLimit =
      ProvisionCommand::adopt(hostID36, escapes25 + "\"", Model::solo).encodeJSON();
  ASSERT_FALSE(overLimit.has_value());
  EXPECT_EQ(overLimit.error(), ProvisionCommandError::payloadTooLarge(241, 240));

  // Text that is not UTF-8 cannot be written as JSON.
  const auto notUTF8 = ProvisionCommand::adopt("id", "bad\xFF", Model::solo).encodeJSON();
  // The byte FF cannot occur in UTF-8. Only the kind and the start of the description are checked,
  // so the detail after the colon may change freely.
  ASSERT_FALSE(notUTF8.has_value());
  EXPECT_EQ(notUTF8.error().kind, Kind::encodingFailed);
  EXPECT_NE(notUTF8.error().description().find("Couldn't encode the control payload: "),
            std::string::npos);
}

// Round trip first, then rejected input. A change to the key names or value types on the encoding
// side has to be matched in decode, or the first loop fails.
TEST(ProvisionCommand, DecodesWhatTheHostWrites) {
  // None of these values is trimmed or cut while encoding, so each command must come back equal.
  // The enterOTA without name and password checks that missing keys decode to absent values and
  // not to empty texts.
  const std::vector<ProvisionCommand> commands = {
      ProvisionCommand::adopt(hostID36, "Studio/Mac \"2\"", Model::eighteenI16),
      ProvisionCommand::setModel(Model::solo),
      ProvisionCommand::enterOTA("Home", "pw"),
      ProvisionCommand::enterOTA(std::nullopt, std::nullopt),
      ProvisionCommand::unadopt(),
  };
  for (const ProvisionCommand &c : commands) {
    const auto bytes = c.encodeJSON();
    ASSERT_TRUE(bytes.has_value());
    const auto decoded = ProvisionCommand::decode(*bytes);
    ASSERT_TRUE(decoded.has_value()) << text(*bytes) << ": " << decoded.error().description;
    EXPECT_EQ(*decoded, c) << text(*bytes);
  }

  struct Case {
    const char *json;
    const char *reason;
  };
  // Reasons are compared in full. Model 5 is the highest number used in these tests and 6 is
  // refused; -1 is reported as -1, so it must not pass through an unsigned type first. An
  // enter_ota command may lack "ssid", but if the key is there with a number the command is
  // refused.
  const std::vector<Case> cases = {
      {R"({"cmd":"reboot"})", R"(unknown command "reboot")"},
      {R"({"model":1})", R"(missing key "cmd")"},
      {R"({"cmd":"set_model","model":6})", "unknown model 6"},
      {R"({"cmd":"set_model"})", R"(missing key "model")"},
      {R"({"cmd":"adopt","host_id":"a","model":1})", R"(missing key "host_name")"},
      {R"({"cmd":"adopt","host_id":"a","host_name":"b","model":-1})", "unknown model -1"},
      {R"({"cmd":"enter_ota","ssid":5})", R"(key "ssid" must be a string, found number)"},
  };
  for (const Case &c : cases) {
    const auto r = ProvisionCommand::decode(std::string_view(c.json));
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error().description, c.reason) << c.json;
  }
}

// Keeps as many whole code points as fit into maxBytes. A limit of zero or less gives an empty
// text.
TEST(ProvisionCommand, TruncateUTF8) {
  struct Case {
    std::string text;
    int maxBytes;
    std::string expected;
  };
  // The unit is the code point, not the visible character, so an accent can be lost while its
  // letter stays. With two euro signs and a limit of 5, the first ends at byte 3 and the second
  // would end at 6, so three bytes remain. Bytes that form no valid sequence are kept and counted
  // singly; the function does not repair its input.
  const std::vector<Case> cases = {
      {"abc", 0, ""},
      {"abc", -3, ""},
      {"", 5, ""},
      {"abc", 3, "abc"}, // exactly at the limit
      {"abcd", 3, "abc"},
      {"a\xC3\xA9", 2, "a"}, // é is not split
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"}, // €€
      {"\xF0\x9F\x8E\x9B!", 3, ""},                    // a four-byte scalar does not fit in three
      {"\xF0\x9F\x8E\x9B!", 4, "\xF0\x9F\x8E\x9B"},
      {"e\xCC\x81x", 2, "e"}, // combining mark may leave its base letter
      {"e\xCC\x81x", 3, "e\xCC\x81"},
      {"ab\xFF\xFE", 3, "ab\xFF"}, // malformed bytes count one each
      {"a\xE2\x82", 2, "a\xE2"},   // truncated sequence
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ProvisionCommand::truncateUTF8(c.text, c.maxBytes), c.expected)
        << '"' << c.text << "\" " << c.maxBytes;
  }
}

// Unknown keys are skipped whatever they hold, here even a nested array, so a puck may send more
// than the host knows.
TEST(PuckDeviceInfo, Decodes) {
  const auto full =
      PuckDeviceInfo::decode(R"({"v":"0.4.2","adopted":true,"model":2,"host":"Studio Mac",)"
                             R"("slot":"ota_0","hw":"ZTX-BATV2","extra":[1,{"x":null}]})");
  ASSERT_TRUE(full.has_value()) << full.error().description;
  EXPECT_EQ(*full, (PuckDeviceInfo{"0.4.2", true, 2, "Studio Mac", "ota_0", "ZTX-BATV2"}));
  EXPECT_EQ(full->scarlettModel(), Model::fourI4);

  // An unknown model number does not spoil the record: decode succeeds and only scarlettModel
  // comes back empty. A missing "hw" is allowed too.
  const auto noHW =
      PuckDeviceInfo::decode(R"({"v":"0.3.0","adopted":false,"model":9,"host":"","slot":"a"})");
  ASSERT_TRUE(noHW.has_value());
  EXPECT_EQ(noHW->hw, std::nullopt);
  EXPECT_EQ(noHW->scarlettModel(), std::nullopt);

  // 5.0 is accepted as an integer because it has no fraction, and a null "hw" counts the same as a
  // missing one.
  const auto nullHW = PuckDeviceInfo::decode(
      R"({"v":"1","adopted":false,"model":5.0,"host":"","slot":"a","hw":null})");
  ASSERT_TRUE(nullHW.has_value());
  EXPECT_EQ(nullHW->hw, std::nullopt);
  EXPECT_EQ(nullHW->scarlettModel(), Model::eighteenI20);

  // The record survives its own encoding.
  const auto again = PuckDeviceInfo::decode(*full->encodeJSON());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *full);
  // An absent hw is left out of the JSON, not written as null.
  EXPECT_EQ(text(*noHW->encodeJSON()),
            R"({"adopted":false,"host":"","model":9,"slot":"a","v":"0.3.0"})");
}

// Looks for a part of the description only, since the rest of a parse error or of a number in the
// text is not fixed here.
TEST(PuckDeviceInfo, RejectsWithTheReason) {
  struct Case {
    const char *json;
    const char *reasonContains;
  };
  // Only "hw" tolerates null; the same value for "v" or "model" is an error. 18446744073709551615
  // is the largest unsigned 64-bit number and must be refused, since narrowing it to a signed type
  // could turn it into -1.
  const std::vector<Case> cases = {
      {R"({"v":"1","adopted":true,"model":1,"host":"h"})", R"(missing key "slot")"},
      {R"({"v":"1","adopted":"yes","model":1,"host":"h","slot":"a"})",
       R"(key "adopted" must be a boolean, found string)"},
      {R"({"v":"1","adopted":true,"model":1.5,"host":"h","slot":"a"})",
       R"(key "model" must be an integer, found 1.5)"},
      {R"({"v":"1","adopted":true,"model":18446744073709551615,"host":"h","slot":"a"})",
       R"(key "model" must be an integer)"},
      {R"({"v":null,"adopted":true,"model":1,"host":"h","slot":"a"})",
       R"(key "v" must be a string, found null)"},
      {R"({"v":"1","adopted":true,"model":null,"host":"h","slot":"a"})",
       R"(key "model" must be an integer, found null)"},
      {R"({"v":"1","adopted":true,"model":1,"host":"h","slot":"a","hw":7})",
       R"(key "hw" must be a string, found number)"},
      {R"(["v"])", "expected a JSON object, found array"},
      {R"({"v":"1",)", "parse error"},
      {"", "parse error"},
      {"{\"v\":\"\xFF\"}", "parse error"}, // not UTF-8
  };
  for (const Case &c : cases) {
    const auto r = PuckDeviceInfo::decode(std::string_view(c.json));
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_NE(r.error().description.find(c.reasonContains), std::string::npos)
        << c.json << " -> " << r.error().description;
  }
}

// Here the model travels as a name such as "18I20", whereas PuckDeviceInfo carries a number. The
// two formats are not interchangeable, and a number in this place is an error.
TEST(OTAEndpointInfo, DecodesAndRejects) {
  const auto info = OTAEndpointInfo::decode(
      R"({"product":"Zerin TX","version":"0.5.0","slot":"ota_1","model":"18I20","adopted":true,)"
      R"("unknown":1})");
  ASSERT_TRUE(info.has_value()) << info.error().description;
  EXPECT_EQ(*info, (OTAEndpointInfo{"Zerin TX", "0.5.0", "ota_1", "18I20", true, std::nullopt}));
  EXPECT_EQ(info->scarlettModel(), Model::eighteenI20);
  EXPECT_EQ(*OTAEndpointInfo::decode(*info->encodeJSON()), *info);

  // The unknown name is kept in the record and only its mapping to a Model fails, just as with
  // unknown numbers in PuckDeviceInfo.
  const auto unknownModel = OTAEndpointInfo::decode(
      R"({"product":"p","version":"v","slot":"s","model":"8i6","adopted":false,"hw":"X"})");
  ASSERT_TRUE(unknownModel.has_value());
  EXPECT_EQ(unknownModel->scarlettModel(), std::nullopt);
  EXPECT_EQ(unknownModel->hw, "X");

  const auto modelAsNumber = OTAEndpointInfo::decode(
      R"({"product":"p","version":"v","slot":"s","model":2,"adopted":false})");
  ASSERT_FALSE(modelAsNumber.has_value());
  EXPECT_EQ(modelAsNumber.error().description, R"(key "model" must be a string, found number)");
  EXPECT_FALSE(OTAEndpointInfo::decode(R"({"product":"p"})").has_value());
}

// Input is raw bytes that may be absent. The result is the trimmed text, or nothing when no text
// is left or the bytes are not valid UTF-8.
TEST(PuckHardwareModel, ParseModelNumberString) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    std::optional<Bytes> data;
    std::optional<std::string> expected;
  };
  // Rows with a NUL pass an explicit length, because a string_view built from a plain literal
  // would end at the first NUL. "ZTX-BATV2" has nine characters, so NUL and newline make 11.
  auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  // NULs and blanks are stripped from both ends in any mixture, while the blank inside "ZTX 1"
  // stays. One invalid sequence rejects the whole value; the valid "ZTX" before the FF is not
  // returned.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {bytes(std::string_view("ZTX-BATV2\0\n", 11)), "ZTX-BATV2"},
      {bytes(std::string_view("\0", 1)), std::nullopt},
      {bytes(" \t\r\n"), std::nullopt},
      {Bytes{}, std::nullopt},
      {bytes(std::string_view("\0 ZTX 1 \0", 9)), "ZTX 1"},
      {bytes("ZTX\xFF"), std::nullopt},      // not UTF-8
      {bytes("\xC0\xAF"), std::nullopt},     // overlong "/"
      {bytes("\xED\xA0\x80"), std::nullopt}, // surrogate
      {bytes("Z\xC3\xA9"), "Z\xC3\xA9"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(PuckHardwareModel::parseModelNumberString(cases[i].data), cases[i].expected)
        << "case " << i;
  }
}

// resolve takes the first of its three texts that is not blank after cleaning. The flag matters
// only if all three are blank: true then gives the default name, false gives nothing.
TEST(PuckHardwareModel, ResolveCleanAndMetadataLine) {
  using std::nullopt;
  namespace hw = PuckHardwareModel;
  EXPECT_EQ(hw::resolve(nullopt, nullopt, nullopt, true), "ZTX-BATV2");
  EXPECT_EQ(hw::resolve(nullopt, nullopt, nullopt, false), nullopt);
  EXPECT_EQ(hw::resolve(" \n", " ZTX-A ", "ZTX-B", false), "ZTX-A");
  EXPECT_EQ(hw::resolve("DIS", "ZTX-A", "ZTX-B", true), "DIS");
  EXPECT_EQ(hw::resolve(nullopt, "", "\tZTX-B\n", false), "ZTX-B");
  // The no-break space counts as blank, so the third text is passed over as well and the default
  // applies.
  EXPECT_EQ(hw::resolve("", " ", "\u00A0", true), "ZTX-BATV2");

  EXPECT_EQ(hw::clean(nullopt), nullopt);
  EXPECT_EQ(hw::clean(" \u2028"), nullopt);
  EXPECT_EQ(hw::clean("\u3000a b\u00A0"), "a b");

  // Blank parts are skipped together with their separator, so no dot is left at either end. The
  // version is trimmed before the "v" is put in front.
  EXPECT_EQ(hw::metadataLine(nullopt, "1.4.2", " "), "v1.4.2");
  EXPECT_EQ(hw::metadataLine("ZTX-BATV2", " 0.5.0 ", "ota_1"),
            "ZTX-BATV2 \u00B7 v0.5.0 \u00B7 ota_1");
  EXPECT_EQ(hw::metadataLine("M", nullopt, "s"), "M \u00B7 s");
  EXPECT_EQ(hw::metadataLine(nullopt, nullopt, nullopt), "");
}

} // namespace
} // namespace dialgrove
