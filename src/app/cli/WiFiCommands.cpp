// dialgrove wifi parse KIND FILE: read a saved output of one of the macOS Wi-Fi tools the way the
// companion reads it, and print what it found as JSON (null where nothing was found).

#include "app/cli/Cli.h"
#include "app/cli/InputFile.h"
#include "companion/MacWiFiDetector.h"
#include "core/MacWiFiSSIDParser.h"
#include "core/UTF8Text.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dialgrove::cli {

namespace {

namespace parser = MacWiFiSSIDParser;
using JSON = nlohmann::ordered_json;

// Keeps "nothing found" apart from an empty name: an optional holding "" prints as "", an empty
// optional as null.
template <typename T>
JSON orNull(const std::optional<T> &value) {
  return value ? JSON(*value) : JSON(nullptr);
}

// One KIND: the word typed, its help text and the parser to run. The run member is a plain
// function pointer, so the lambdas in the table must stay without captures.
struct ParseKind {
  std::string_view name;
  std::string_view tool;
  JSON (*run)(std::string_view output);
};

// Both the KIND lookup and the help text walk this table, so a new entry appears in both, in this
// order. The array size must match: a size larger than the entries would leave a blank row whose
// run is null.
const std::array<ParseKind, 6> parseKinds{{
    {"airport", "networksetup -getairportnetwork DEVICE: the network name",
     [](std::string_view o) { return orNull(parser::parseNetworksetupAirport(o)); }},
    {"ipconfig", "ipconfig getsummary DEVICE: {\"ssid\", \"redacted\"}",
     [](std::string_view o) {
       const parser::IPConfigSummary r = parser::parseIPConfigSummary(o);
       JSON j;
       // Keys print in the order they are set, since ordered_json keeps insertion order.
       j["ssid"] = orNull(r.ssid);
       j["redacted"] = r.redacted;
       return j;
     }},
    {"system-profiler",
     "system_profiler SPAirPortDataType: {\"ssid\", \"redacted\", \"connected\"}",
     [](std::string_view o) {
       const parser::SystemProfilerReport r = parser::parseSystemProfiler(o);
       JSON j;
       j["ssid"] = orNull(r.ssid);
       j["redacted"] = r.redacted;
       // Unlike redacted, this value may be absent, and it then prints as null rather than false.
       j["connected"] = orNull(r.connected);
       return j;
     }},
    {"hardware-ports", "networksetup -listallhardwareports: the Wi-Fi device",
     [](std::string_view o) { return orNull(parser::parseWiFiDevice(o)); }},
    {"preferred", "networksetup -listpreferredwirelessnetworks DEVICE: the list of names",
     [](std::string_view o) { return JSON(parser::parsePreferredNetworks(o)); }},
    {"link", "ipconfig getsummary DEVICE: whether the link is active",
     [](std::string_view o) { return orNull(parser::ipconfigLinkActive(o)); }},
}};

struct ParseArguments {
  std::string kind;
  std::string file;
};

constexpr std::string_view parseCommand = "wifi parse";

void runParse(const ParseArguments &args) {
  const ParseKind *kind = nullptr;
  std::string names;
  for (const ParseKind &k : parseKinds) {
    if (k.name == args.kind)
      kind = &k;
    // Names are gathered on every pass, match or not, for the error message below; the first gets
    // no comma, giving "airport, ipconfig, ...".
    names += (names.empty() ? "" : ", ") + std::string(k.name);
  }
  // The code below relies on fail not returning, because it dereferences kind.
  if (kind == nullptr)
    fail(parseCommand, "KIND must be one of " + names + ", not \"" + args.kind + "\"");
  std::string error;
  // The limit is the detector's own constant, so the two stay in step. The buffer must live until
  // the JSON is built, since text only points into it.
  const auto output = readWholeFile(args.file, MacWiFiDetector::maxToolOutputBytes,
                                    "the companion keeps no more of a Wi-Fi tool's output", error);
  if (!output)
    fail(parseCommand, "cannot read " + args.file + ": " + error);
  // The companion takes tool output that is not UTF-8 for no output at all, so the parser is
  // given none.
  std::string_view text = *output;
  if (!UTF8Text::isValid(text)) {
    report(parseCommand,
           args.file + " is not UTF-8 text; read as no output, as the companion does");
    // The command goes on with an empty view, so a JSON line is still printed after the note.
    text = {};
  }
  // Replacing keeps the line printable should a parser ever cut a character.
  std::printf(
      "%s\n",
      kind->run(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

} // namespace

void registerWiFiCommands(CLI::App &app) {
  CLI::App &wifi =
      group(app, "wifi", "This computer's Wi-Fi network name, as the system's tools report it");
  // Shared because parsing happens after this function has returned: CLI11 writes KIND and FILE
  // into these fields then, and the callback's copy of the pointer keeps them alive.
  auto args = std::make_shared<ParseArguments>();
  std::string help =
      "Parse a saved output of a macOS Wi-Fi tool and print the result as one JSON line (null "
      "where nothing was found). FILE is read the way the companion reads the tool's output: "
      "output that is not UTF-8 counts as no output (with a note on stderr). KIND is one of:";
  for (const ParseKind &k : parseKinds)
    help += "\n  " + std::string(k.name) + " - " + std::string(k.tool);
  CLI::App *parse = wifi.add_subcommand("parse", help);
  parse->add_option("KIND", args->kind, "Which tool's output FILE holds")->required();
  parse->add_option("FILE", args->file, "The saved tool output")->required();
  parse->callback([args] { runParse(*args); });
}

} // namespace dialgrove::cli
