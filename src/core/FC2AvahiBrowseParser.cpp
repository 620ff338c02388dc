/*
 * Finds an endpoint in Avahi browse text by trying the lines in order and returning the first that
 * passes every check. Each line is split into fields; the port comes from its own field, the
 * secure port and the key from the text record at the end. A line that lacks any of them is
 * skipped and the search goes on.
 */
#include "core/FC2AvahiBrowseParser.h"

#include "core/Hex.h"

#include <limits>
#include <vector>

namespace dialgrove::FC2AvahiBrowseParser {

namespace {

// Empty fields are kept so that positions stay fixed: "a;;b" gives three. The pieces are views
// into `line`, which fromLine relies on.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find(';', start);
    if (end == std::string_view::npos) {
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, end - start));
    start = end + 1;
  }
}

// The whole of `text` as a decimal number in 1 ... 65535.
std::optional<int> port(std::string_view text) {
  // Five digits at most keep the value within 99999, so the sum cannot overflow. "000080" is
  // refused for its length.
  if (text.empty() || text.size() > 5) {
    return std::nullopt;
  }
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  if (value <= 0 || value > std::numeric_limits<std::uint16_t>::max()) {
    return std::nullopt;
  }
  return value;
}

// The run of characters accepted by `accept` right after the first `key`.
template <class Accept>
std::optional<std::string_view> runAfter(std::string_view text, std::string_view key,
                                         Accept accept) {
  // Only the first occurrence counts. A key with no accepted character after it gives an empty
  // view, not nullopt.
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t end = at + key.size();
  while (end < text.size() && accept(text[end])) {
    ++end;
  }
  return text.substr(at + key.size(), end - at - key.size());
}

std::optional<FC2Endpoint> fromLine(std::string_view line) {
  const auto f = fields(line);
  // =;interface;protocol;name;type;domain;host;address;port;txt
  if (f.size() < 10 || f[0] != "=" || f[4] != serviceType) {
    return std::nullopt;
  }
  const auto onboarding = port(f[8]);
  // The record may contain ';' and so be spread over several fields. Taking everything from field
  // 9 to the line's end restores it, and keeps text in earlier fields from matching the keys.
  const std::string_view txt = line.substr(static_cast<std::size_t>(f[9].data() - line.data()));
  const auto secure = runAfter(txt, "securePort=", [](char c) { return c >= '0' && c <= '9'; });
  const auto key = runAfter(txt, "publicKey=", [](char c) { return hexDigitValue(c) >= 0; });
  if (!onboarding || !secure || !key) {
    return std::nullopt;
  }
  const auto securePort = port(*secure);
  auto bytes = unhex(*key);
  if (!securePort || !bytes || bytes->size() != FC2Endpoint::publicKeySize) {
    return std::nullopt;
  }
  return FC2Endpoint{*onboarding, *securePort, std::move(*bytes)};
}

} // namespace

std::optional<FC2Endpoint> endpoint(std::string_view output) {
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) {
      end = output.size();
    }
    std::string_view line = output.substr(start, end - start);
    // After a last line without a newline this is one past the size, and the loop condition stops
    // before substr could throw.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (auto found = fromLine(line)) {
      return found;
    }
  }
  return std::nullopt;
}

} // namespace dialgrove::FC2AvahiBrowseParser
