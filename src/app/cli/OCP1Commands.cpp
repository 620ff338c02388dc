// dialgrove ocp1 ...: decode received OCP.1 bytes and build command messages.

#include "app/cli/Arguments.h"
#include "app/cli/Cli.h"
#include "core/Hex.h"
#include "core/OCP1Codec.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dialgrove::cli {

namespace {

// More hex text than any capture the command is meant for; reading stops there rather than
// filling memory from an endless stream.
constexpr std::size_t maxStandardInputBytes = 16 * 1024 * 1024;

// The bytes of a hex argument; on failure `error` says what is wrong.
std::optional<std::vector<std::uint8_t>> parseHex(std::string_view text, std::string &error) {
  auto bytes = parseHexArgument(text);
  if (bytes)
    return std::move(*bytes);
  if (bytes.error().kind == HexArgumentError::Kind::oddDigitCount) {
    error = "an odd number of hex digits";
  } else {
    const char c = bytes.error().character;
    const auto code = static_cast<unsigned char>(c);
    error = code >= 0x20 && code < 0x7F ? std::string("not a hex digit: '") + c + "'"
                                        : "not a hex digit: byte " + std::to_string(code);
  }
  return std::nullopt;
}

template <class T>
T numberOption(const std::string &command, const std::string &option, const std::string &text) {
  std::string error;
  const auto value = numberArgument(option, text, std::numeric_limits<T>::max(), error);
  if (!value)
    fail(command, error);
  return static_cast<T>(*value);
}

nlohmann::ordered_json toJSON(const OCP1::PDU &pdu) {
  nlohmann::ordered_json j;
  if (const auto *r = std::get_if<OCP1::Response>(&pdu)) {
    j["type"] = "response";
    j["handle"] = r->handle;
    j["status"] = r->status;
    j["parameterCount"] = r->parameterCount;
    j["parameters"] = hex(r->parameters);
  } else if (const auto *n = std::get_if<OCP1::Notification>(&pdu)) {
    j["type"] = "notification";
    j["target"] = n->target;
    j["emitter"] = n->emitter;
    j["eventLevel"] = n->eventLevel;
    j["eventIndex"] = n->eventIndex;
    j["parameters"] = hex(n->parameters);
  } else if (std::holds_alternative<OCP1::KeepAlive>(pdu)) {
    j["type"] = "keepAlive";
  } else {
    j["type"] = "other";
    j["messageType"] = std::get<OCP1::Other>(pdu).messageType;
  }
  return j;
}

struct CommandOptions {
  std::string handle;
  std::string target;
  std::string method;
  std::string params;
  std::string count;
};

void runCommand(const CommandOptions &o) {
  const std::string name = "ocp1 command";
  const auto handle = numberOption<std::uint32_t>(name, "--handle", o.handle);
  const auto target = numberOption<std::uint32_t>(name, "--target", o.target);
  const std::size_t dot = o.method.find('.');
  if (dot == std::string::npos)
    fail(name, "--method must be LEVEL.INDEX (for example 3.5), not \"" + o.method + "\"");
  const auto level = numberOption<std::uint16_t>(name, "--method level", o.method.substr(0, dot));
  const auto index = numberOption<std::uint16_t>(name, "--method index", o.method.substr(dot + 1));
  std::string error;
  const auto params = parseHex(o.params, error);
  if (!params)
    fail(name, "--params: " + error);
  std::optional<std::uint8_t> count;
  if (!o.count.empty())
    count = numberOption<std::uint8_t>(name, "--count", o.count);
  std::cout << hex(OCP1::command(handle, target, level, index, *params, count)) << '\n';
}

// Standard input up to the cap; nullopt once it holds more.
std::optional<std::string> readStandardInput(std::size_t cap) {
  std::string text;
  char buffer[65536];
  while (text.size() <= cap) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
    text.append(buffer, n);
    if (n < sizeof buffer) {
      break;
    }
  }
  if (std::ferror(stdin) != 0) {
    fail("ocp1 decode", "cannot read stdin");
  }
  if (text.size() > cap) {
    return std::nullopt;
  }
  return text;
}

void runDecode(const std::string &input) {
  const std::string command = "ocp1 decode";
  std::string text = input;
  if (input == "-") {
    auto read = readStandardInput(maxStandardInputBytes);
    if (!read) {
      fail(command, "stdin holds more than 16 MiB of hex; decode a shorter capture");
    }
    text = std::move(*read);
  }
  std::string error;
  const auto bytes = parseHex(text, error);
  if (!bytes) {
    fail(command, error);
  }
  std::string out;
  for (const OCP1::PDU &pdu : OCP1::decode(*bytes)) {
    out += toJSON(pdu).dump();
    out += '\n';
  }
  std::cout << out << std::flush;
  const std::size_t whole = OCP1::wholeMessagesLength(*bytes);
  if (whole < bytes->size()) {
    // What was decoded stands; the note says where the rest was left.
    report(command, std::to_string(bytes->size() - whole) + " bytes after byte " +
                        std::to_string(whole) + " are not a whole message and were not decoded");
  }
}

} // namespace

void registerOCP1Commands(CLI::App &app) {
  CLI::App *ocp1 = app.add_subcommand("ocp1", "Decode and build OCP.1 (AES70) messages");
  ocp1->require_subcommand(1);

  auto input = std::make_shared<std::string>();
  CLI::App *decode = ocp1->add_subcommand(
      "decode", "Print each PDU of received OCP.1 bytes as one JSON line, in wire order");
  decode->add_option("HEX", *input, "The bytes as hex digits, or - to read them from stdin")
      ->required();
  decode->callback([input] { runDecode(*input); });

  auto options = std::make_shared<CommandOptions>();
  CLI::App *command =
      ocp1->add_subcommand("command", "Print a command message (one command PDU) as hex");
  command->add_option("--handle", options->handle, "Handle of the command (UInt32)")->required();
  command->add_option("--target", options->target, "ONo of the target object (UInt32)")->required();
  command->add_option("--method", options->method, "Method id as LEVEL.INDEX, e.g. 3.5")
      ->required();
  command->add_option("--params", options->params, "Encoded parameter bytes as hex");
  command->add_option("--count", options->count,
                      "Parameter count (default: 0 without parameters, else 1)");
  command->callback([options] { runCommand(*options); });
}

} // namespace dialgrove::cli
