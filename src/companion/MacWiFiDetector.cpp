#include "companion/MacWiFiDetector.h"

#include "core/IWDeviceParser.h"
#include "core/UTF8Text.h"
#include "platform/DesktopWords.h"

#include <utility>

namespace dialgrove {

namespace parser = MacWiFiSSIDParser;

namespace {

std::string orNil(const std::optional<std::string> &text) {
  return text ? *text : "nil";
}

std::string stateText(std::optional<bool> state) {
  if (!state) {
    return "?";
  }
  return *state ? "true" : "false";
}

bool anyAccepted(const std::vector<parser::Probe> &probes) {
  for (const parser::Probe &probe : probes) {
    if (parser::sanitize(probe.ssid)) {
      return true;
    }
  }
  return false;
}

} // namespace

std::string describe(const MacWiFiSSIDResult &result) {
  switch (result.kind()) {
  case MacWiFiSSIDResult::Kind::detected:
    return "detected(ssid: \"" + result.ssid().value_or("") + "\", source: \"" +
           result.source().value_or("") + "\")";
  case MacWiFiSSIDResult::Kind::savedFallback:
    return "savedFallback(ssid: \"" + result.ssid().value_or("") + "\")";
  case MacWiFiSSIDResult::Kind::redacted:
    return "redacted";
  case MacWiFiSSIDResult::Kind::notConnected:
    return "notConnected";
  }
  return "notConnected";
}

MacWiFiDetector::MacWiFiDetector(runtime::Loop &loop, platform::UserDefaults &defaults,
                                 platform::WiFiInterface &wifi, platform::ProcessRunner &runner,
                                 platform::SystemLog &log, Tools tools)
    : loop_(loop), defaults_(defaults), wifi_(wifi), processes_(runner), log_(log),
      tools_(std::move(tools)) {}

void MacWiFiDetector::detect(std::function<void(Detection)> completion) {
  probes_.run(
      loop_, [this] { return detectSync(); },
      lifetime_.guard([completion = std::move(completion)](Detection detection) {
        if (completion) {
          completion(std::move(detection));
        }
      }));
}

MacWiFiDetector::Detection MacWiFiDetector::detectSync() {
  std::vector<parser::Probe> probes;
  std::vector<std::string> diagnostics;

  // 1. The system's Wi-Fi interface.
  const auto &words = platform::DesktopWords::current();
  const std::string service = words.wifiServiceName();
  const auto answer = wifi_.defaultInterface();
  const std::optional<platform::WiFiInterfaceState> interface =
      answer ? *answer : std::optional<platform::WiFiInterfaceState>();
  const std::optional<std::string> interfaceSSID =
      interface ? interface->ssid : std::optional<std::string>();
  const std::optional<std::string> interfaceName =
      interface ? interface->name : std::optional<std::string>();
  std::optional<bool> connected;
  if (interface && !interface->powerOn) {
    connected = false;
  }
  probes.push_back({service, interfaceSSID});
  if (answer) {
    diagnostics.push_back(service + " ssid=" + orNil(interfaceSSID) +
                          " iface=" + orNil(interfaceName));
  } else {
    diagnostics.push_back(service + " unavailable: " + answer.error());
  }

  // 2. The device the tools are asked about.
  const std::optional<std::string> device =
      interfaceName && !interfaceName->empty() ? interfaceName : lookUpDevice();

  // 3. The IP summary, always (given a device). The Mac's tools say nothing where this system
  // has none of them.
  bool sawRedaction = false;
  bool macTools = false;
  if (device) {
    const std::string summary =
        run(tools_.ipconfig, {"getsummary", *device}, toolTimeoutSeconds, &macTools).value_or("");
    const parser::IPConfigSummary ipconfig = parser::parseIPConfigSummary(summary);
    sawRedaction = ipconfig.redacted;
    probes.push_back({"ipconfig", ipconfig.ssid});
    if (const auto link = parser::ipconfigLinkActive(summary)) {
      connected = link;
    } else if (summary.find("LinkStatusActive : TRUE") != std::string::npos) {
      connected = true;
    }
    if (macTools) {
      diagnostics.push_back("ipconfig " + *device + " ssid=" +
                            (ipconfig.ssid  ? *ipconfig.ssid
                             : sawRedaction ? "<redacted>"
                                            : "nil") +
                            " link=" + stateText(connected));
    }
  }

  // 4. The current network, while no name has turned up.
  if (device && !anyAccepted(probes)) {
    bool started = false;
    const std::string output =
        run(tools_.networksetup, {"-getairportnetwork", *device}, toolTimeoutSeconds, &started)
            .value_or("");
    probes.push_back({"networksetup", parser::parseNetworksetupAirport(output)});
    if (started) {
      macTools = true;
      diagnostics.push_back("networksetup " + *device + ": " +
                            UTF8Text::trimWhitespaceAndNewlines(output));
    }
  }

  // 5. The system report: slow, so only when nothing else has decided.
  if (!connected && !anyAccepted(probes) && !sawRedaction) {
    bool started = false;
    const std::string output =
        run(tools_.systemProfiler, {"SPAirPortDataType"}, systemReportTimeoutSeconds, &started)
            .value_or("");
    const parser::SystemProfilerReport report = parser::parseSystemProfiler(output);
    probes.push_back({"system_profiler", report.ssid});
    sawRedaction = report.redacted;
    connected = report.connected;
    if (started) {
      diagnostics.push_back("system_profiler ssid=" +
                            (report.ssid       ? *report.ssid
                             : report.redacted ? "<redacted>"
                                               : "nil") +
                            " connected=" + stateText(connected));
    }
  } else if (macTools) {
    diagnostics.emplace_back("system_profiler skipped");
  }

  // 6, 7. The saved name and the decision.
  const auto saved = parser::sanitize(defaults_.stringValue(lastSSIDKey));
  const MacWiFiSSIDResult result = parser::resolve(probes, sawRedaction, connected,
                                                   saved ? std::optional<std::string_view>(*saved)
                                                         : std::optional<std::string_view>());

  // 8. Remember a detected name; suggest a preferred network for a hidden one.
  std::optional<std::string> preferredHint;
  switch (result.kind()) {
  case MacWiFiSSIDResult::Kind::detected:
    if (const auto name = parser::sanitize(result.ssid())) {
      if (auto written = defaults_.setString(lastSSIDKey, *name); !written) {
        log_.error("Tessalumen Mac Wi-Fi detect: could not save the network name: " +
                   written.error());
      }
    }
    break;
  case MacWiFiSSIDResult::Kind::redacted: {
    const auto output = device
                            ? run(tools_.networksetup, {"-listpreferredwirelessnetworks", *device},
                                  toolTimeoutSeconds)
                            : std::nullopt;
    const auto preferred = parser::parsePreferredNetworks(output.value_or(""));
    if (!preferred.empty()) {
      preferredHint = preferred.front();
    }
    break;
  }
  case MacWiFiSSIDResult::Kind::savedFallback:
  case MacWiFiSSIDResult::Kind::notConnected:
    break;
  }

  // 9. One line for the log.
  std::string joined;
  for (const std::string &line : diagnostics) {
    joined += (joined.empty() ? "" : " ; ") + line;
  }
  log_.log("Tessalumen Mac Wi-Fi detect: " + describe(result) + " | " + joined);

  // Nothing told whether the computer is on Wi-Fi, and its Wi-Fi service could not be asked.
  std::optional<std::string> cannotTell;
  if (result.kind() == MacWiFiSSIDResult::Kind::notConnected && !connected && !answer) {
    cannotTell = answer.error();
  }
  return Detection{result, std::move(preferredHint), device, std::move(diagnostics),
                   std::move(cannotTell)};
}

std::optional<std::string> MacWiFiDetector::lookUpDevice() {
  if (const auto ports = run(tools_.networksetup, {"-listallhardwareports"}, toolTimeoutSeconds)) {
    if (auto device = parser::parseWiFiDevice(*ports)) {
      return *device;
    }
  }
  // Where the Mac's tool is missing, the Linux wireless tool knows the device.
  if (const auto iw = run(tools_.iw, {"dev"}, toolTimeoutSeconds)) {
    if (auto device = IWDeviceParser::parseWiFiDevice(*iw)) {
      return *device;
    }
  }
  return platform::DesktopWords::current().fallbackWiFiDevice();
}

std::optional<std::string> MacWiFiDetector::run(const std::filesystem::path &tool,
                                                const std::vector<std::string> &arguments,
                                                double timeoutSeconds, bool *started) {
  platform::ProcessRequest request;
  request.executable = tool;
  request.arguments = arguments;
  request.timeoutSeconds = timeoutSeconds;
  request.killGraceSeconds = 0.5;
  request.mergeStandardError = true;
  request.maxOutputBytes = maxToolOutputBytes;
  const auto result = processes_.run(request);
  if (started != nullptr) {
    *started = result.has_value();
  }
  if (!result) {
    return std::nullopt;
  }
  if (result->timedOut) {
    std::string command = tool.string();
    for (const std::string &argument : arguments) {
      command += " " + argument;
    }
    log_.warning("Tessalumen Mac Wi-Fi detect: " + command + " timed out");
    return std::nullopt;
  }
  // A NUL never appears in a text tool's output: such output is binary, not a report.
  if (result->outputTruncated || !UTF8Text::isValid(result->standardOutput) ||
      result->standardOutput.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return result->standardOutput;
}

} // namespace dialgrove
