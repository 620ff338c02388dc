// Tool outputs are read from child processes and may hold anything. Every parser must return
// without reading past the text, and a name it returns is never empty or a placeholder.

#include "core/MacWiFiSSIDParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace p = dialgrove::MacWiFiSSIDParser;
using dialgrove::MacWiFiSSIDResult;

namespace {

// A missing name passes, since finding none is a valid outcome. The name is compared in lower case
// but the marker as it stands, so other capitalisations are caught only while the entries of
// redactedMarkers are lower case.
void checkName(const std::optional<std::string> &name) {
  if (!name)
    return;
  if (name->empty())
    std::abort();
  std::string lower = *name;
  // Only ASCII letters change here, so the bytes of multi-byte UTF-8 characters stay as they are
  // and no locale matters.
  for (char &c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  for (const std::string_view marker : p::redactedMarkers) {
    if (lower == marker)
      std::abort();
  }
  // The loop rejects only a name equal to a marker; this also rejects the marker inside a longer
  // name, such as "Cafe <Redacted>".
  if (lower.find("<redacted>") != std::string::npos)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);

  const auto sanitized = p::sanitize(text);
  checkName(sanitized);
  (void)p::isRedactedMarker(text);
  (void)p::networksetupReportsNotAssociated(text);

  const auto airport = p::parseNetworksetupAirport(text);
  checkName(airport);
  const p::IPConfigSummary summary = p::parseIPConfigSummary(text);
  checkName(summary.ssid);
  // A name and the redacted flag exclude each other.
  if (summary.ssid && summary.redacted)
    std::abort();
  const p::SystemProfilerReport report = p::parseSystemProfiler(text);
  checkName(report.ssid);
  if (report.ssid && report.redacted)
    std::abort();
  const auto device = p::parseWiFiDevice(text);
  if (device && device->empty())
    std::abort();
  const std::vector<std::string> preferred = p::parsePreferredNetworks(text);
  for (const std::string &name : preferred)
    checkName(name);
  const std::optional<bool> link = p::ipconfigLinkActive(text);

  // The decision takes the first probe that has a name, as cleaned once more.
  const std::vector<p::Probe> probes = {
      {"none", std::nullopt},
      {"networksetup", airport},
      {"ipconfig", summary.ssid},
      {"system_profiler", report.ssid},
  };
  const MacWiFiSSIDResult result =
      p::resolve(probes, summary.redacted || report.redacted, link,
                 preferred.empty() ? std::nullopt : std::optional<std::string_view>(preferred[0]));
  checkName(result.ssid());
  // The winner is worked out again here: probes without a name, or whose name sanitizes to
  // nothing, are passed over, and the first one left must supply both name and source. With
  // airport empty and a usable name from ipconfig, the source must be "ipconfig". If no probe is
  // left, the kind is not checked.
  for (const p::Probe &probe : probes) {
    if (!probe.ssid)
      continue;
    const auto expected = p::sanitize(std::string_view(*probe.ssid));
    if (!expected)
      continue;
    if (result.kind() != MacWiFiSSIDResult::Kind::detected || result.ssid() != expected ||
        result.source() != probe.source)
      std::abort();
    break;
  }
  return 0;
}
