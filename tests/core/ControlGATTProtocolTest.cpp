/*
 * Checks the JSON that Wi-Fi and update commands encode to, how commands and status reports
 * decode, and the decision taken before Wi-Fi settings are sent. Commands come from factory
 * functions, go to bytes through encode, and must decode back to an equal command. Statuses go
 * from JSON to stored fields, from which labels, flags and fractions are then derived. Most checks
 * are tables of an input and its exact result, so a change to key order, escaping or the wording
 * of an error shows up here. The tests share no state and can run in any order.
 */
#include "core/PuckOTAConfigCommand.h"
#include "core/PuckOTAMode.h"
#include "core/PuckOTAStatus.h"
#include "core/PuckWiFiConfigCommand.h"
#include "core/PuckWiFiStatus.h"
#include "core/WiFiProvisionRequest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

// Copies the bytes one to one into a string, so that a failed comparison prints readable JSON. The
// encoding is not checked here.
std::string text(const std::vector<std::uint8_t> &bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Compares whole byte sequences, so key order and escaping count as part of the format. Keys come
// out sorted, which puts password before ssid although connect takes the name first.
TEST(ControlCommands, EncodeExactBytes) {
  struct Case {
    const char *what;
    // Holds the whole result, not just the bytes, so a failed encode is reported under its row's
    // name in the loop instead of being dereferenced while the table is built.
    Expected<std::vector<std::uint8_t>, PuckJSONError> encoded;
    std::string expected;
  };
  // In the cut row the name is 31 letters plus a two-byte character, 33 bytes in all. A plain cut
  // at 32 bytes would split that character, so it is dropped whole and 31 letters remain. The
  // password of 70 letters is cut to 64.
  const std::vector<Case> cases = {
      {"connect", PuckWiFiConfigCommand::connect("Home", "secret").encode(),
       R"({"password":"secret","ssid":"Home"})"},
      {"connect trims the name, never the password",
       PuckWiFiConfigCommand::connect(" \tHome\n", "  pw  ").encode(),
       R"({"password":"  pw  ","ssid":"Home"})"},
      {"slashes are escaped", PuckWiFiConfigCommand::connect("Home/5G", "a/b").encode(),
       R"({"password":"a\/b","ssid":"Home\/5G"})"},
      {"quotes, backslashes and controls",
       PuckWiFiConfigCommand::connect("\"q\"\\", "\x01\n").encode(),
       R"({"password":"\u0001\n","ssid":"\"q\"\\"})"},
      {"empty password", PuckWiFiConfigCommand::connect("Home", "").encode(),
       R"({"password":"","ssid":"Home"})"},
      {"long texts are cut",
       PuckWiFiConfigCommand::connect(std::string(31, 's') + "\xC3\xA9", std::string(70, 'p'))
           .encode(),
       R"({"password":")" + std::string(64, 'p') + R"(","ssid":")" + std::string(31, 's') +
           R"("})"},
      {"forget", PuckWiFiConfigCommand::forget().encode(), R"({"action":"forget"})"},
      {"mode auto", PuckOTAConfigCommand::setMode(PuckOTAMode::automatic).encode(),
       R"({"mode":"auto"})"},
      {"mode notify", PuckOTAConfigCommand::setMode(PuckOTAMode::notify).encode(),
       R"({"mode":"notify"})"},
      {"check", PuckOTAConfigCommand::check().encode(), R"({"action":"check"})"},
      {"install", PuckOTAConfigCommand::install().encode(), R"({"action":"install"})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Must be an ASSERT, because the next line dereferences the result. The first row that fails
    // to encode therefore ends the whole test.
    ASSERT_TRUE(c.encoded.has_value()) << c.encoded.error().description;
    EXPECT_EQ(text(*c.encoded), c.expected);
  }

  // No overall size limit applies here.
  const auto big = PuckWiFiConfigCommand::connect(std::string(32, '/'), std::string(64, '\x01'));
  ASSERT_TRUE(big.encode().has_value());
  EXPECT_GT(big.encode()->size(), 240u);

  // The byte FF cannot occur in UTF-8. Encoding has to report it as an error, not drop or replace
  // it, since a silently altered password would be a different password.
  const auto bad = PuckWiFiConfigCommand::connect("Home", "pw\xFF").encode();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().description, "a text is not valid UTF-8");
}

// Covers both directions of the command format: encoded commands must come back equal, and
// malformed ones must be refused with a precise reason.
TEST(ControlCommands, DecodeWhatTheHostWrites) {
  // The names have no outer whitespace and both texts are within the length limits, so trimming
  // and cutting play no part in the comparison. The password keeps its outer spaces and its quote
  // through the round trip.
  for (const auto &c :
       {PuckWiFiConfigCommand::connect("Home/5G", " p\"w "),
        PuckWiFiConfigCommand::connect("Home", ""), PuckWiFiConfigCommand::forget()}) {
    const auto decoded = PuckWiFiConfigCommand::decode(*c.encode());
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(*decoded, c);
  }
  // Covers both forms of the update command: the first two carry a mode, the others an action.
  for (const auto &c : {PuckOTAConfigCommand::setMode(PuckOTAMode::automatic),
                        PuckOTAConfigCommand::setMode(PuckOTAMode::notify),
                        PuckOTAConfigCommand::check(), PuckOTAConfigCommand::install()}) {
    const auto decoded = PuckOTAConfigCommand::decode(*c.encode());
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(*decoded, c);
  }

  struct Case {
    const char *json;
    bool wifi; // which decoder
    const char *reason;
  };
  // Modes in a command match exactly, so "Auto" is refused, whereas a status reads "AUTO" as
  // automatic. An empty object names both keys that would have been accepted, and a number under
  // "mode" is not converted to text.
  const std::vector<Case> cases = {
      {R"({"action":"reset"})", true, R"(unknown action "reset")"},
      {R"({"ssid":"Home"})", true, R"(missing key "password")"},
      {R"({"password":"x"})", true, R"(missing key "ssid")"},
      {R"({"mode":"Auto"})", false, R"(unknown mode "Auto")"},
      {R"({"action":"reboot"})", false, R"(unknown action "reboot")"},
      {R"({})", false, R"(missing key "mode" or "action")"},
      {R"({"mode":1})", false, R"(key "mode" must be a string, found number)"},
  };
  for (const Case &c : cases) {
    // Decodes from text here, while the round trips above pass the encoded byte vector.
    const std::string_view json(c.json);
    // A decoder that wrongly succeeds shows up as a mismatch, not as a bad access.
    auto reason = [](const auto &r) { return r ? std::string("decoded") : r.error().description; };
    // The two decoders return different result types. The generic lambda reduces both to a string,
    // which lets one conditional expression choose between them.
    const std::string error = c.wifi ? reason(PuckWiFiConfigCommand::decode(json))
                                     : reason(PuckOTAConfigCommand::decode(json));
    EXPECT_EQ(error, c.reason) << c.json;
  }
}

// Raw values are the texts used in the JSON, display names are the ones to show to people. Reading
// a raw value is exact: "AUTO" and the empty text give nullopt, with no default mode put in their
// place.
TEST(PuckOTAMode, RawValuesAndNames) {
  // Stops the test before the element access below if the list has another size.
  ASSERT_EQ(allPuckOTAModes.size(), 2u);
  EXPECT_EQ(allPuckOTAModes[0], PuckOTAMode::automatic);
  EXPECT_EQ(rawValue(PuckOTAMode::automatic), "auto");
  EXPECT_EQ(rawValue(PuckOTAMode::notify), "notify");
  EXPECT_EQ(displayName(PuckOTAMode::automatic), "Automatic");
  EXPECT_EQ(displayName(PuckOTAMode::notify), "Notify Only");
  EXPECT_EQ(puckOTAModeFromRawValue("auto"), PuckOTAMode::automatic);
  EXPECT_EQ(puckOTAModeFromRawValue("notify"), PuckOTAMode::notify);
  EXPECT_EQ(puckOTAModeFromRawValue("AUTO"), std::nullopt);
  EXPECT_EQ(puckOTAModeFromRawValue(""), std::nullopt);
}

// The state is compared without regard to case, and an empty ssid, ip or reason counts as absent
// when the label is built.
TEST(PuckWiFiStatus, SummaryAndConnected) {
  using std::nullopt;
  struct Case {
    const char *json;
    std::string summary;
    bool connected;
  };
  // Without a usable name the label falls back to "Wi-Fi", and without an address the parentheses
  // go too. A state such as "idle" depends on the name: with "Home" it reads "Disconnected
  // (Home)", and without a name a disconnected state reads "Not configured". Connecting does not
  // count as connected.
  const std::vector<Case> cases = {
      {R"({"state":"CONNECTED","ssid":"Home","ip":"10.0.0.7"})", "Connected: Home (10.0.0.7)",
       true},
      {R"({"state":"connected","ssid":""})", "Connected: Wi-Fi", true},
      {R"({"state":"connected","ssid":"Home","ip":""})", "Connected: Home", true},
      {R"({"state":"connected","ip":"10.0.0.7"})", "Connected: Wi-Fi (10.0.0.7)", true},
      {R"({"state":"Connecting","ssid":"Home"})", "Connecting to Home\u2026", false},
      {R"({"state":"connecting"})", "Connecting to Wi-Fi\u2026", false},
      {R"({"state":"failed","reason":"wrong password"})", "Failed: wrong password", false},
      {R"({"state":"FAILED","reason":""})", "Wi-Fi connection failed", false},
      {R"({"state":"disconnected"})", "Not configured", false},
      {R"({"state":"idle","ssid":"Home"})", "Disconnected (Home)", false},
      {R"({"state":"","ssid":""})", "Not configured", false},
  };
  for (const Case &c : cases) {
    const auto status = PuckWiFiStatus::decode(std::string_view(c.json));
    ASSERT_TRUE(status.has_value()) << c.json << ": " << status.error().description;
    EXPECT_EQ(status->summaryLabel(), c.summary) << c.json;
    EXPECT_EQ(status->isConnected(), c.connected) << c.json;
  }
}

// Unknown keys are ignored and a null optional key reads as absent, but a known key of the wrong
// type rejects the whole status.
TEST(PuckWiFiStatus, DecodesFieldsAndRejects) {
  const auto full = PuckWiFiStatus::decode(
      R"({"state":"connected","ssid":"Home","ip":"10.0.0.7","rssi":-61,"reason":null,"x":{}})");
  ASSERT_TRUE(full.has_value()) << full.error().description;
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // more macro arguments.
  EXPECT_EQ(*full, (PuckWiFiStatus{"connected", "Home", "10.0.0.7", -61, std::nullopt}));
  // Absent fields are left out instead of being written as null, so neither reason nor the unknown
  // "x" comes back.
  EXPECT_EQ(text(*full->encodeJSON()),
            R"({"ip":"10.0.0.7","rssi":-61,"ssid":"Home","state":"connected"})");
  EXPECT_EQ(*PuckWiFiStatus::decode(*full->encodeJSON()), *full);

  struct Case {
    const char *json;
    const char *reasonContains;
  };
  // Numbers are not coerced: an rssi given as text is refused, and -60.5 is refused instead of
  // being rounded. Valid JSON that is not an object has its own message, separate from the parse
  // error.
  const std::vector<Case> cases = {
      {R"({"ssid":"Home"})", R"(missing key "state")"},
      {R"({"state":1})", R"(key "state" must be a string, found number)"},
      {R"({"state":"connected","rssi":"-60"})", R"(key "rssi" must be an integer, found string)"},
      {R"({"state":"connected","rssi":-60.5})", R"(key "rssi" must be an integer)"},
      {R"({"state":"connected")", "parse error"},
      {R"("connected")", "expected a JSON object, found string"},
  };
  for (const Case &c : cases) {
    const auto r = PuckWiFiStatus::decode(std::string_view(c.json));
    ASSERT_FALSE(r.has_value()) << c.json;
    // Only a part has to match, which leaves the rest of the description open, for instance after
    // "parse error".
    EXPECT_NE(r.error().description.find(c.reasonContains), std::string::npos)
        << c.json << " -> " << r.error().description;
  }
}

// These values are computed from a decoded status; odd modes and progress numbers do not make
// decoding fail.
TEST(PuckOTAStatus, DerivedValues) {
  struct Case {
    const char *json;
    PuckOTAMode mode;
    bool busy, available;
    double fraction;
  };
  // An unknown or missing mode falls back to notify, so updates are never taken as automatic by
  // default. Progress is a percentage held within 0 to 1: -5 gives 0.0, 42 gives 0.42 and 250
  // gives 1.0. An available update is not busy, while checking, downloading, verifying and
  // rebooting are.
  const std::vector<Case> cases = {
      {R"({"state":"idle","mode":"AUTO"})", PuckOTAMode::automatic, false, false, 0.0},
      {R"({"state":"idle","mode":"manual"})", PuckOTAMode::notify, false, false, 0.0},
      {R"({"state":"idle"})", PuckOTAMode::notify, false, false, 0.0},
      {R"({"state":"Checking","progress":-5})", PuckOTAMode::notify, true, false, 0.0},
      {R"({"state":"downloading","progress":42})", PuckOTAMode::notify, true, false, 0.42},
      {R"({"state":"VERIFYING","progress":100})", PuckOTAMode::notify, true, false, 1.0},
      {R"({"state":"rebooting","progress":250})", PuckOTAMode::notify, true, false, 1.0},
      {R"({"state":"Available","latest":"0.6.0"})", PuckOTAMode::notify, false, true, 0.0},
      {R"({"state":"error","error":"no network"})", PuckOTAMode::notify, false, false, 0.0},
  };
  for (const Case &c : cases) {
    const auto status = PuckOTAStatus::decode(std::string_view(c.json));
    ASSERT_TRUE(status.has_value()) << c.json << ": " << status.error().description;
    EXPECT_EQ(status->otaMode(), c.mode) << c.json;
    EXPECT_EQ(status->isBusy(), c.busy) << c.json;
    EXPECT_EQ(status->isUpdateAvailable(), c.available) << c.json;
    // Allows for the last binary digits, as 0.42 has no exact double.
    EXPECT_DOUBLE_EQ(status->progressFraction(), c.fraction) << c.json;
  }
}

// Only "state" is required. The other keys may be missing, but must have the right type when
// present.
TEST(PuckOTAStatus, DecodesFieldsAndRejects) {
  const auto full = PuckOTAStatus::decode(
      R"({"current":"0.5.0","latest":"0.6.0","mode":"auto","state":"downloading",)"
      R"("progress":7,"error":"","extra":true})");
  ASSERT_TRUE(full.has_value()) << full.error().description;
  // The empty error stays an empty text, and the unknown "extra" leaves no trace.
  EXPECT_EQ(*full, (PuckOTAStatus{"0.5.0", "0.6.0", "auto", "downloading", 7, ""}));
  EXPECT_EQ(*PuckOTAStatus::decode(*full->encodeJSON()), *full);

  const auto bare = PuckOTAStatus::decode(R"({"state":"idle"})");
  ASSERT_TRUE(bare.has_value());
  // Absent keys must leave the same values as a default-constructed status, so only the state is
  // set here.
  PuckOTAStatus idle;
  idle.state = "idle";
  EXPECT_EQ(*bare, idle);

  for (const char *json : {R"({"mode":"auto"})", R"({"state":"idle","progress":"7"})",
                           R"({"state":"idle","current":1})", R"({"state":)", "[]"}) {
    EXPECT_FALSE(PuckOTAStatus::decode(std::string_view(json)).has_value()) << json;
  }
}

// Checks the order of the refusals as well as the payload: name first, then connection, then
// service, and encoding last.
TEST(WiFiProvisionRequest, Evaluate) {
  namespace req = WiFiProvisionRequest;
  using Decision = req::Decision;
  auto rejected = [](std::string_view m) { return Decision{Decision::Rejected{std::string(m)}}; };
  // Builds the expected decision from readable JSON by copying its characters into the byte vector
  // that Send carries.
  auto send = [](std::string ssid, std::string payload) {
    return Decision{
        Decision::Send{std::move(ssid), std::vector<std::uint8_t>(payload.begin(), payload.end())}};
  };
  struct Case {
    const char *what;
    std::string ssid, password;
    bool connected, serviceAvailable;
    Decision expected;
  };
  // The first row fails on name, connection and service at once and must report the name. The "not
  // connected" row also lacks the service, which shows that the connection is judged before it.
  const std::vector<Case> cases = {
      {"blank name wins over not connected", "   ", "pw", false, false,
       rejected(req::emptySSIDMessage)},
      {"empty name", "", "pw", true, true, rejected(req::emptySSIDMessage)},
      {"not connected", "Home", "pw", false, false, rejected(req::notConnectedMessage)},
      {"service missing", "Home", "pw", true, false, rejected(req::serviceMissingMessage)},
      {"trimmed name, password unchanged", "  Home \n", " pw ", true, true,
       send("Home", R"({"password":" pw ","ssid":"Home"})")},
      {"long password cut", "Home", std::string(70, 'x'), true, true,
       send("Home", R"({"password":")" + std::string(64, 'x') + R"(","ssid":"Home"})")},
      {"empty password", "Home", "", true, true, send("Home", R"({"password":"","ssid":"Home"})")},
      {"slash escaped", "A/B", "pw", true, true, send("A/B", R"({"password":"pw","ssid":"A\/B"})")},
      {"not UTF-8", "Home", "\xC3", true, true,
       rejected("Couldn't prepare the Wi-Fi settings: a text is not valid UTF-8")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Decision d = req::evaluate(c.ssid, c.password, c.connected, c.serviceAvailable);
    EXPECT_EQ(d, c.expected);
    // A decision is either a refusal with a message or something to send, never both and never
    // neither.
    EXPECT_EQ(d.rejectionMessage().has_value(), d.send() == nullptr);
  }
  // Decisions built by hand check the accessor on its own, apart from evaluate.
  EXPECT_EQ(rejected("m").rejectionMessage(), "m");
  EXPECT_EQ(send("s", "p").rejectionMessage(), std::nullopt);

  EXPECT_EQ(req::sendingMessage("Home"),
            "Sent Wi-Fi settings for \u201CHome\u201D to the puck \u2014 waiting for it to "
            "connect\u2026");
}

} // namespace
} // namespace dialgrove
