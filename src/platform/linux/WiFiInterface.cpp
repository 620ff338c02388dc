/*
 * Asks nmcli for the first Wi-Fi device, then for the radio state and the connected network, and
 * combines the answers into one state. nmcli() runs the tool and turns a failure or unusable
 * output into an error text; linesOf() and terseFields() split what it printed. Only a failed
 * device list fails the whole answer, while a failure of either later query just leaves its field
 * at the default. Each of the up to three runs has its own time bound.
 */
#include "platform/linux/WiFiInterface.h"

#include "core/UTF8Text.h"

#include <unistd.h>

#include <string_view>
#include <utility>
#include <vector>

namespace dialgrove::platform::linux {

namespace {

// The fields of one terse line: split on colons that are not escaped, with "\:" and "\\"
// turned back into ':' and '\'.
std::vector<std::string> terseFields(std::string_view line) {
  // Starts with one empty field, so an empty line gives one field and a:b gives two. With an
  // escape, yes:Cafe\: Bar becomes "yes" and "Cafe: Bar"; a lone backslash at the end of the line
  // is kept.
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      fields.back().push_back(line[++i]);
    } else if (c == ':') {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

// The views point into text, which must outlive them. Empty lines are dropped and a carriage
// return at the end of a line is cut off.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!line.empty()) {
      lines.push_back(line);
    }
    start = end + 1;
  }
  return lines;
}

} // namespace

WiFiInterface::WiFiInterface(platform::ProcessRunner &runner, std::filesystem::path nmcli,
                             std::filesystem::path env)
    : runner_(runner), nmcli_(std::move(nmcli)), env_(std::move(env)) {}

Expected<std::string, std::string> WiFiInterface::nmcli(std::vector<std::string> arguments) {
  if (::access(nmcli_.c_str(), X_OK) != 0) {
    return Unexpected(std::string("NetworkManager is not installed: no ") + nmcli_.string());
  }
  ProcessRequest request;
  request.executable = env_;
  request.arguments = {"LC_ALL=C", nmcli_.string()};
  request.arguments.insert(request.arguments.end(), std::make_move_iterator(arguments.begin()),
                           std::make_move_iterator(arguments.end()));
  request.timeoutSeconds = toolTimeoutSeconds;
  request.maxOutputBytes = 1024 * 1024;
  const auto result = runner_.run(request);
  if (!result) {
    return Unexpected("nmcli could not be started");
  }
  if (result->timedOut) {
    return Unexpected("NetworkManager did not answer in time");
  }
  // nmcli's own exit statuses: 8 when NetworkManager is not running; without a system bus it
  // cannot reach it at all and exits 1.
  if (result->exitCode == 8 || result->exitCode == 1) {
    return Unexpected(std::string("NetworkManager is not running"));
  }
  if (!result->succeeded()) {
    return Unexpected("nmcli failed" +
                      (result->exitCode ? " (exit status " + std::to_string(*result->exitCode) + ")"
                                        : std::string()));
  }
  // A cut-off answer could end inside a name, so it is refused instead of parsed. NUL is checked
  // on its own because it is valid UTF-8.
  if (result->outputTruncated || !UTF8Text::isValid(result->standardOutput) ||
      result->standardOutput.find('\0') != std::string::npos) {
    return Unexpected(std::string("nmcli gave an unreadable answer"));
  }
  return result->standardOutput;
}

WiFiInterface::Answer WiFiInterface::defaultInterface() {
  const auto devices = nmcli({"-t", "-f", "DEVICE,TYPE", "device"});
  if (!devices) {
    return Unexpected(devices.error());
  }
  WiFiInterfaceState state;
  for (std::string_view line : linesOf(*devices)) {
    const auto fields = terseFields(line);
    if (fields.size() >= 2 && fields[1] == "wifi" && !fields[0].empty()) {
      state.name = fields[0];
      break;
    }
  }
  if (!state.name) {
    // No Wi-Fi device is a successful answer without a value, not an error.
    return std::optional<WiFiInterfaceState>();
  }
  if (const auto radio = nmcli({"-t", "-f", "WIFI", "radio"})) {
    const auto lines = linesOf(*radio);
    // Only the word "disabled" means off; an empty answer counts as on.
    state.powerOn = lines.empty() || lines.front() != "disabled";
  }
  // Takes the list NetworkManager already has, since waiting for a new scan could use up the time
  // bound.
  if (const auto networks = nmcli({"-t", "-f", "ACTIVE,SSID", "device", "wifi", "list", "ifname",
                                   *state.name, "--rescan", "no"})) {
    for (std::string_view line : linesOf(*networks)) {
      auto fields = terseFields(line);
      if (fields.size() >= 2 && fields[0] == "yes" && !fields[1].empty()) {
        state.ssid = std::move(fields[1]);
        break;
      }
    }
  }
  return state;
}

} // namespace dialgrove::platform::linux
