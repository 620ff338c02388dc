#pragma once
// The platform-free half of finding the Mac's Wi-Fi network name: cleaning candidate names,
// reading the text output of the system tools (networksetup, ipconfig, system_profiler) and
// deciding from all the evidence what to offer the user. No I/O happens here.
//
// Text rules shared by the tool parsers: "lines" are the pieces between Unicode line breaks (LF,
// VT, FF, CR, U+0085, U+2028, U+2029) with empty pieces dropped; a line is "trimmed" of blanks
// and tabs only. Matching is case-sensitive unless a rule lowers the text first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove {

// What to offer the user as the Mac's network name.
class MacWiFiSSIDResult {
public:
  enum class Kind { detected, savedFallback, redacted, notConnected };

  // A probe produced a usable name.
  static MacWiFiSSIDResult detected(std::string ssid, std::string source);
  // No probe did; the name saved after an earlier detection is offered.
  static MacWiFiSSIDResult savedFallback(std::string ssid);
  // The Mac is (or seems) connected, but macOS withheld the name.
  static MacWiFiSSIDResult redacted();
  // The Mac does not seem to be on Wi-Fi.
  static MacWiFiSSIDResult notConnected();

  Kind kind() const { return kind_; }
  // The name for detected and savedFallback; absent otherwise.
  std::optional<std::string> ssid() const;
  // The probe's name for detected; absent otherwise.
  std::optional<std::string> source() const;

  friend bool operator==(const MacWiFiSSIDResult &, const MacWiFiSSIDResult &) = default;

private:
  MacWiFiSSIDResult(Kind kind, std::string ssid, std::string source)
      : kind_(kind), ssid_(std::move(ssid)), source_(std::move(source)) {}

  Kind kind_;
  std::string ssid_;
  std::string source_;
};

// "detected", "savedFallback", "redacted", "notConnected".
std::string_view name(MacWiFiSSIDResult::Kind kind);

namespace MacWiFiSSIDParser {

// Placeholders the tools print in place of a hidden or missing name.
inline constexpr std::string_view redactedMarkers[] = {"<redacted>", "redacted", "<unknown>",
                                                       "(null)", "null"};

inline constexpr std::string_view redactedHint =
    "macOS hid the Wi-Fi name \u2014 enter your SSID manually.";
inline constexpr std::string_view notConnectedHint =
    "Mac isn't connected to Wi-Fi \u2014 enter your SSID manually.";
inline constexpr std::string_view timedOutHint =
    "Couldn't read this Mac's Wi-Fi in time \u2014 enter your SSID manually.";

// One detection method's outcome, in the order the methods ran.
struct Probe {
  std::string source;
  std::optional<std::string> ssid;
};

struct IPConfigSummary {
  std::optional<std::string> ssid;
  bool redacted = false;
  friend bool operator==(const IPConfigSummary &, const IPConfigSummary &) = default;
};

struct SystemProfilerReport {
  std::optional<std::string> ssid;
  bool redacted = false;
  std::optional<bool> connected;
  friend bool operator==(const SystemProfilerReport &, const SystemProfilerReport &) = default;
};

// The name trimmed of white space and line breaks, with one pair of surrounding double quotes
// removed; absent when empty or a placeholder.
std::optional<std::string> sanitize(std::optional<std::string_view> text);

// Whether the lower-cased text contains "redacted"; false for absent.
bool isRedactedMarker(std::optional<std::string_view> text);

// `networksetup -getairportnetwork <device>`.
std::optional<std::string> parseNetworksetupAirport(std::string_view output);
bool networksetupReportsNotAssociated(std::string_view output);

// `ipconfig getsummary <device>`.
IPConfigSummary parseIPConfigSummary(std::string_view output);

// `system_profiler SPAirPortDataType`.
SystemProfilerReport parseSystemProfiler(std::string_view output);

// `networksetup -listallhardwareports`: the Wi-Fi device, such as en0.
std::optional<std::string> parseWiFiDevice(std::string_view hardwarePorts);

// `networksetup -listpreferredwirelessnetworks <device>`.
std::vector<std::string> parsePreferredNetworks(std::string_view output);

// The LinkStatusActive line of `ipconfig getsummary <device>`; absent without a decisive one.
std::optional<bool> ipconfigLinkActive(std::string_view output);

MacWiFiSSIDResult resolve(const std::vector<Probe> &probes, bool sawRedaction,
                          std::optional<bool> wifiConnected,
                          std::optional<std::string_view> savedSSID);

} // namespace MacWiFiSSIDParser

} // namespace dialgrove
