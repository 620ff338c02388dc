#pragma once
// Finds out which Wi-Fi network this computer is on, so the Wi-Fi panel can offer the name when
// the user provisions the puck. It asks the system's Wi-Fi interface first and then, while no
// usable name has turned up, runs read-only system tools with short time bounds, hands their
// text to MacWiFiSSIDParser and lets its resolve() decide. The last detected name is kept in the
// user defaults, to be offered when the system hides the name later.
//
// The tools are the Mac's (networksetup, ipconfig, system_profiler); where they are missing
// they simply contribute nothing (and no diagnostic line), and on Linux `iw dev` stands in for
// the hardware-port lookup. The system's Wi-Fi service and the device assumed when no lookup
// finds one are named by the platform's words (CoreWLAN and en0 on a Mac; NetworkManager and
// none on Linux). No error reaches the caller: a missing, failing, hanging or babbling tool gives
// no name, and a Wi-Fi service that cannot be asked is reported as `cannotTell`.
//
// detect() is called on the loop's thread; the detections run one after the other on the
// detector's own probe thread and each answer is delivered on the loop's thread. Destroying the
// detector waits for a running detection (each tool is bounded by its time-out plus 1 s) and
// drops the answers not yet delivered.

#include "core/MacWiFiSSIDParser.h"
#include "platform/ProcessRunner.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "platform/WiFiInterface.h"
#include "runtime/BackgroundRunner.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove {

// Where the detector finds its tools; tests point these at scripted stand-ins.
struct MacWiFiDetectorTools {
  std::filesystem::path networksetup = "/usr/sbin/networksetup";
  std::filesystem::path ipconfig = "/usr/sbin/ipconfig";
  std::filesystem::path systemProfiler = "/usr/sbin/system_profiler";
  std::filesystem::path iw = "/usr/sbin/iw";
};

class MacWiFiDetector {
public:
  using Tools = MacWiFiDetectorTools;

  static constexpr const char *lastSSIDKey = "com.halvorsine.tessalumen.wifi.lastSSID";
  static constexpr double toolTimeoutSeconds = 2.0;
  static constexpr double systemReportTimeoutSeconds = 3.0;
  // What is kept of a tool's output; the rest is dropped.
  static constexpr std::size_t maxToolOutputBytes = 1024 * 1024;

  struct Detection {
    MacWiFiSSIDResult result;
    // Only for a redacted result: the first of the preferred networks, as a suggestion.
    std::optional<std::string> preferredHint;
    // The device the tools were asked about; absent when none was found or assumed.
    std::optional<std::string> wifiDevice;
    // One line per step, for the log.
    std::vector<std::string> diagnostics;
    // Why it is not known whether the computer is on Wi-Fi (the system's Wi-Fi service could
    // not be asked and nothing else told), for a notConnected result; absent otherwise.
    std::optional<std::string> cannotTell;
  };

  MacWiFiDetector(runtime::Loop &loop, platform::UserDefaults &defaults,
                  platform::WiFiInterface &wifi, platform::ProcessRunner &runner,
                  platform::SystemLog &log, Tools tools = {});
  MacWiFiDetector(const MacWiFiDetector &) = delete;
  MacWiFiDetector &operator=(const MacWiFiDetector &) = delete;

  // Queues a detection and returns at once; `completion` runs on the loop's thread.
  void detect(std::function<void(Detection)> completion);

  // The whole detection, blocking the calling thread while the tools run. detect() runs it on
  // the probe thread; a command line without a loop may call it directly.
  Detection detectSync();

private:
  // The tool's output, or absent when it is missing, cannot start, times out, or prints
  // something that is not UTF-8 text (or holds a NUL). Partial output is never used.
  // `started` (when given) says whether the tool could be started at all: a tool this system
  // does not have leaves no diagnostic line.
  std::optional<std::string> run(const std::filesystem::path &tool,
                                 const std::vector<std::string> &arguments, double timeoutSeconds,
                                 bool *started = nullptr);
  std::optional<std::string> lookUpDevice();

  runtime::Loop &loop_;
  platform::UserDefaults &defaults_;
  platform::WiFiInterface &wifi_;
  platform::ProcessRunner &processes_;
  platform::SystemLog &log_;
  const Tools tools_;
  runtime::ThreadRunner probes_{1}; // after what its jobs use: it stops before they go
  runtime::LifetimeToken lifetime_; // declared last: expires first
};

// "detected(ssid: \"Home\", source: \"CoreWLAN\")", "savedFallback(ssid: \"Home\")",
// "redacted", "notConnected".
std::string describe(const MacWiFiSSIDResult &result);

} // namespace dialgrove
