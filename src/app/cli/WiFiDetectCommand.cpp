// dialgrove wifi detect: the companion's Wi-Fi network detection on this computer, printed as
// one JSON line with its diagnostics.

#include "app/cli/Cli.h"
#include "app/cli/CommandHelp.h"
#include "companion/MacWiFiDetector.h"
#include "platform/linux/ProcessRunner.h"
#include "platform/linux/StandardPaths.h"
#include "platform/linux/SystemLog.h"
#include "platform/linux/UserDefaults.h"
#include "platform/linux/WiFiInterface.h"
#include "platform/qt/QtLoop.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace dialgrove::cli {

namespace {

using Json = nlohmann::ordered_json;

struct DetectArguments {
  std::optional<std::string> toolsDir;
};

template <typename T>
Json orNull(const std::optional<T> &value) {
  return value ? Json(*value) : Json(nullptr);
}

void runDetect(const DetectArguments &args) {
  MacWiFiDetectorTools tools;
  std::filesystem::path nmcli = "/usr/bin/nmcli";
  if (args.toolsDir) {
    const std::filesystem::path dir = *args.toolsDir;
    tools = {dir / "networksetup", dir / "ipconfig", dir / "system_profiler", dir / "iw"};
    nmcli = dir / "nmcli";
  }
  platform::linux::StandardPaths paths;
  const auto file = platform::linux::UserDefaults::standardFile(paths);
  platform::linux::UserDefaults defaults(file.value_or(std::filesystem::path()));
  platform::linux::ProcessRunner processes;
  platform::linux::WiFiInterface wifi(processes, nmcli);
  platform::linux::SystemLog log;
  int argc = 1;
  char name0[10] = "dialgrove";
  char *argv[2] = {name0, nullptr};
  QCoreApplication app(argc, argv);
  platform::qt::QtLoop loop;
  MacWiFiDetector detector(loop, defaults, wifi, processes, log, tools);
  std::optional<MacWiFiDetector::Detection> answer;
  detector.detect([&](MacWiFiDetector::Detection detection) {
    answer.emplace(std::move(detection));
    QCoreApplication::quit();
  });
  // Every tool is bounded by its time-out, so the answer always comes.
  QCoreApplication::exec();
  if (!answer) {
    std::fprintf(stderr, "dialgrove wifi detect: no answer\n");
    throw ExitStatus{1};
  }
  const MacWiFiDetector::Detection &detection = *answer;

  Json result;
  result["kind"] = std::string(name(detection.result.kind()));
  result["ssid"] = orNull(detection.result.ssid());
  result["source"] = orNull(detection.result.source());
  Json out;
  out["result"] = result;
  out["preferredHint"] = orNull(detection.preferredHint);
  out["wifiDevice"] = orNull(detection.wifiDevice);
  out["diagnostics"] = detection.diagnostics;
  // Why it is not known whether the computer is on Wi-Fi (NetworkManager missing), or null.
  out["cannotTell"] = orNull(detection.cannotTell);
  // Diagnostics quote tool output, which may hold bytes that are not UTF-8; they print as U+FFFD.
  std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

} // namespace

void registerWiFiDetectCommand(CLI::App &app) {
  CLI::App &wifi =
      group(app, "wifi", "This computer's Wi-Fi network name, as the system's tools report it");
  auto args = std::make_shared<DetectArguments>();
  CLI::App *detect = wifi.add_subcommand(
      "detect", "Find this computer's Wi-Fi network name the way the companion does, and print "
                "the decision, the device, the hint and the diagnostics as one JSON line");
  // The tests' stand-in tools; a user's are the system's.
  testHook(detect->add_option("--tools-dir", args->toolsDir,
                              "Take networksetup, ipconfig, system_profiler, iw and nmcli from "
                              "this folder instead of the system's"));
  detect->callback([args] { runDetect(*args); });
}

} // namespace dialgrove::cli
