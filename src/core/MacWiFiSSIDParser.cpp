/*
 * Extracts the current Wi-Fi network name from the text of several macOS command-line tools and
 * settles on one result. The name parsers split the output into lines, look for a label or heading
 * and pass what they find through sanitize, which turns placeholders and empty text into no value.
 * Some also report a hidden name or the link state, which resolve uses when neither a probe nor
 * the saved name is usable. Matching is done on case-folded copies where case may vary, while
 * names are returned in their own case.
 */
#include "core/MacWiFiSSIDParser.h"

#include "core/UTF8Text.h"

#include <cstddef>

namespace dialgrove {

MacWiFiSSIDResult MacWiFiSSIDResult::detected(std::string ssid, std::string source) {
  return {Kind::detected, std::move(ssid), std::move(source)};
}

MacWiFiSSIDResult MacWiFiSSIDResult::savedFallback(std::string ssid) {
  return {Kind::savedFallback, std::move(ssid), {}};
}

MacWiFiSSIDResult MacWiFiSSIDResult::redacted() {
  return {Kind::redacted, {}, {}};
}

MacWiFiSSIDResult MacWiFiSSIDResult::notConnected() {
  return {Kind::notConnected, {}, {}};
}

// Only the two kinds that carry a name expose it; the others give nullopt, not an empty string.
std::optional<std::string> MacWiFiSSIDResult::ssid() const {
  if (kind_ == Kind::detected || kind_ == Kind::savedFallback)
    return ssid_;
  return std::nullopt;
}

std::optional<std::string> MacWiFiSSIDResult::source() const {
  if (kind_ == Kind::detected)
    return source_;
  return std::nullopt;
}

std::string_view name(MacWiFiSSIDResult::Kind kind) {
  switch (kind) {
  case MacWiFiSSIDResult::Kind::detected:
    return "detected";
  case MacWiFiSSIDResult::Kind::savedFallback:
    return "savedFallback";
  case MacWiFiSSIDResult::Kind::redacted:
    return "redacted";
  case MacWiFiSSIDResult::Kind::notConnected:
    return "notConnected";
  }
  // Not reached for the four kinds above; it gives a value outside them a defined result.
  return "notConnected";
}

namespace MacWiFiSSIDParser {

namespace {

// Lower-cased for matching against ASCII words. Besides ASCII letters only the Kelvin sign
// lowers to an ASCII letter (k), so it is the one other scalar mapped.
std::string lowered(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == '\xE2' && text.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      // With the loop's own ++i this steps over all three bytes. The result can therefore be
      // shorter than the input, so offsets in it must not be applied to the original text.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Upper-cased for matching against ASCII words; the long s (U+017F) upper-cases to S.
std::string uppered(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (c == '\xC5' && text.substr(i, 2) == "\xC5\xBF") {
      out.push_back('S');
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Length of the line break starting at `i`, or 0.
std::size_t lineBreakAt(std::string_view text, std::size_t i) {
  // Where char is signed, bytes such as 0xC2 would be negative and never equal the constants below
  // without this cast.
  const auto b = static_cast<unsigned char>(text[i]);
  // LF, VT, FF and CR. A CRLF pair counts as two breaks, and lines() drops the empty piece between
  // them.
  if (b >= 0x0A && b <= 0x0D)
    return 1;
  // U+0085, the next-line control, in its two-byte form.
  if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
    return 2;
  if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
    const auto third = static_cast<unsigned char>(text[i + 2]);
    // U+2028 and U+2029, the line and paragraph separators.
    if (third == 0xA8 || third == 0xA9)
      return 3;
  }
  return 0;
}

// The results are views into `text`, which must outlive them. Empty lines are left out, but lines
// of blanks are kept, as is a last line without a break.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t breakLength = lineBreakAt(text, i);
    if (breakLength == 0) {
      ++i;
      continue;
    }
    if (i > start)
      result.push_back(text.substr(start, i - start));
    i += breakLength;
    start = i;
  }
  if (text.size() > start)
    result.push_back(text.substr(start));
  return result;
}

// Tab and the Unicode space separators; line breaks are not blanks.
bool isBlank(char32_t c) {
  return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Invalid bytes count as content and stop the trimming.
std::string_view trimmed(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const UTF8Text::Scalar s = UTF8Text::decodeAt(text, begin);
    if (!s.valid || !isBlank(s.value))
      break;
    begin += s.length;
  }
  // `end` moves past each scalar that is not blank, so inner blanks survive and trailing ones are
  // cut. The loop relies on decodeAt giving a nonzero length even for invalid bytes.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const UTF8Text::Scalar s = UTF8Text::decodeAt(text, i);
    i += s.length;
    if (!s.valid || !isBlank(s.value))
      end = i;
  }
  return text.substr(begin, end - begin);
}

} // namespace

std::optional<std::string> sanitize(std::optional<std::string_view> text) {
  if (!text)
    return std::nullopt;
  std::string value = UTF8Text::trimWhitespaceAndNewlines(*text);
  // The size check keeps a lone quote from serving as both ends. Trimming came first, so spaces
  // inside the quotes stay part of the name, and a bare pair of quotes becomes empty and is
  // refused below.
  if (value.size() > 1 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  if (value.empty())
    return std::nullopt;
  const std::string lower = lowered(value);
  // These markers must equal the whole value, whereas the bracketed form below is refused anywhere
  // in it.
  for (const std::string_view marker : redactedMarkers) {
    if (lower == marker)
      return std::nullopt;
  }
  if (contains(lower, "<redacted>"))
    return std::nullopt;
  return value;
}

bool isRedactedMarker(std::optional<std::string_view> text) {
  return text && contains(lowered(*text), "redacted");
}

std::optional<std::string> parseNetworksetupAirport(std::string_view output) {
  static constexpr std::string_view wifi = "Current Wi-Fi Network: ";
  static constexpr std::string_view airport = "Current AirPort Network: ";
  for (const std::string_view raw : lines(output)) {
    const std::string_view line = trimmed(raw);
    // Trimming removes the label's trailing space when no name follows, so such a line matches
    // neither label and the search goes on.
    std::size_t at = line.find(wifi);
    std::size_t length = wifi.size();
    if (at == std::string_view::npos) {
      at = line.find(airport);
      length = airport.size();
    }
    // The first line with a label and a value decides, even when sanitize refuses the value.
    if (at != std::string_view::npos)
      return sanitize(line.substr(at + length));
  }
  return std::nullopt;
}

bool networksetupReportsNotAssociated(std::string_view output) {
  return contains(lowered(output), "not associated");
}

IPConfigSummary parseIPConfigSummary(std::string_view output) {
  IPConfigSummary result;
  for (const std::string_view raw : lines(output)) {
    const std::string_view line = trimmed(raw);
    // Anchored at the start of the line, so a "BSSID :" line does not match.
    if (!line.starts_with("SSID :") && !line.starts_with("SSID:"))
      continue;
    const std::string_view value = line.substr(line.find(':') + 1);
    // A usable name ends the scan and overrides a redaction noted on an earlier line.
    if (auto name = sanitize(value))
      return {std::move(name), false};
    if (contains(lowered(value), "redacted"))
      result.redacted = true;
  }
  return result;
}

SystemProfilerReport parseSystemProfiler(std::string_view output) {
  const std::vector<std::string_view> all = lines(output);
  SystemProfilerReport result;
  // This pass covers the whole report before the name is looked for, so every return below carries
  // the link state. With several Status lines the last one decides.
  for (const std::string_view raw : all) {
    const std::string_view line = trimmed(raw);
    if (line.starts_with("Status:")) {
      const std::string lower = lowered(line);
      // "Disconnected" contains "connected" too; it must not read as a live link.
      result.connected = contains(lower, "connected") && !contains(lower, "not connected") &&
                         !contains(lower, "disconnected");
    }
  }
  std::size_t i = 0;
  while (i < all.size() && trimmed(all[i]) != "Current Network Information:")
    ++i;
  if (i == all.size())
    return result;
  for (++i; i < all.size(); ++i) {
    const std::string_view line = trimmed(all[i]);
    if (line.empty())
      continue;
    // The name is expected as a heading of its own, such as "Home:"; other text here means there
    // is none to read.
    if (!line.ends_with(':'))
      return result;
    // Only the final colon goes, so "Cafe:5G:" gives "Cafe:5G".
    const std::string_view name = line.substr(0, line.size() - 1);
    result.ssid = sanitize(name);
    result.redacted = !result.ssid && contains(lowered(name), "redacted");
    return result;
  }
  return result;
}

std::optional<std::string> parseWiFiDevice(std::string_view hardwarePorts) {
  static constexpr std::string_view portPrefix = "Hardware Port:";
  static constexpr std::string_view devicePrefix = "Device:";
  // Tells whether the latest port heading was the Wi-Fi one, since a device line belongs to the
  // heading above it. "Hardware Port: Wi-Fi" followed by "Device: en0" gives "en0".
  bool wifiPort = false;
  for (const std::string_view raw : lines(hardwarePorts)) {
    const std::string_view line = trimmed(raw);
    if (line.starts_with(portPrefix)) {
      const std::string port = lowered(trimmed(line.substr(portPrefix.size())));
      wifiPort = port == "wi-fi" || port == "airport";
    } else if (line.starts_with(devicePrefix)) {
      if (!wifiPort)
        continue;
      const std::string_view device = trimmed(line.substr(devicePrefix.size()));
      if (device.empty())
        return std::nullopt;
      return std::string(device);
    }
  }
  return std::nullopt;
}

std::vector<std::string> parsePreferredNetworks(std::string_view output) {
  std::vector<std::string> networks;
  bool listing = false;
  // Lines stay untrimmed here because the indentation is what marks an entry.
  for (const std::string_view line : lines(output)) {
    if (!listing) {
      listing = trimmed(line).starts_with("Preferred networks on");
      continue;
    }
    if (line.starts_with('\t') || line.starts_with("    ")) {
      if (auto name = sanitize(line))
        networks.push_back(std::move(*name));
    }
  }
  return networks;
}

std::optional<bool> ipconfigLinkActive(std::string_view output) {
  for (const std::string_view raw : lines(output)) {
    const std::string_view line = trimmed(raw);
    if (!line.starts_with("LinkStatusActive"))
      continue;
    const std::string upper = uppered(line);
    // Testing the end of the line makes the spacing and separator after the key irrelevant. A line
    // with neither ending is passed over.
    if (upper.ends_with("TRUE"))
      return true;
    if (upper.ends_with("FALSE"))
      return false;
  }
  return std::nullopt;
}

MacWiFiSSIDResult resolve(const std::vector<Probe> &probes, bool sawRedaction,
                          std::optional<bool> wifiConnected,
                          std::optional<std::string_view> savedSSID) {
  // Probes are tried in the caller's order; one without a usable name is skipped.
  for (const Probe &probe : probes) {
    if (!probe.ssid)
      continue;
    if (auto name = sanitize(std::string_view(*probe.ssid)))
      return MacWiFiSSIDResult::detected(std::move(*name), probe.source);
  }
  // The saved name comes before the link state, so it is returned even when `wifiConnected` is
  // false.
  if (auto saved = sanitize(savedSSID))
    return MacWiFiSSIDResult::savedFallback(std::move(*saved));
  // A known link state outranks `sawRedaction`: connected with no name found is reported as
  // redacted. The flag decides only when the state is unknown.
  if (wifiConnected)
    return *wifiConnected ? MacWiFiSSIDResult::redacted() : MacWiFiSSIDResult::notConnected();
  return sawRedaction ? MacWiFiSSIDResult::redacted() : MacWiFiSSIDResult::notConnected();
}

} // namespace MacWiFiSSIDParser

} // namespace dialgrove
