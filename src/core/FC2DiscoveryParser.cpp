/*
 * Reads a service instance name from DNS-SD browse text and an endpoint from resolve text by plain
 * searches. The intended order is toolOutputText on the raw bytes, instanceName on the browse
 * text, then endpoint on the resolve text. The resolve text is searched as a whole, so the port,
 * secure port and key may stand on different lines.
 */
#include "core/FC2DiscoveryParser.h"

#include "core/Hex.h"
#include "core/UTF8Text.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace dialgrove::FC2DiscoveryParser {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
  return hexDigitValue(c) >= 0;
}

// The run of characters satisfying `accept` right after the first `key` in `text`; nullopt when
// `key` does not occur.
template <class Accept>
std::optional<std::string_view> runAfter(std::string_view text, std::string_view key,
                                         Accept accept) {
  // Later occurrences of `key` are not tried. If nothing acceptable follows the first one, the
  // result is an empty view, which parseNumber turns into nullopt.
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos)
    return std::nullopt;
  const std::size_t start = at + key.size();
  std::size_t end = start;
  while (end < text.size() && accept(text[end]))
    ++end;
  return text.substr(start, end - start);
}

// A run of decimal digits as an int; nullopt when it is empty or too large.
std::optional<int> parseNumber(std::string_view digits) {
  if (digits.empty())
    return std::nullopt;
  long long value = 0;
  for (const char c : digits) {
    // The limit is tested after each digit, so `value` is at most 2147483647 before the next step
    // and ten times that still fits a long long. Port range is left to endpoint.
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int>::max())
      return std::nullopt;
  }
  return static_cast<int>(value);
}

} // namespace

std::optional<std::string> toolOutputText(std::span<const std::uint8_t> output) {
  if (!UTF8Text::isValid(output))
    return std::nullopt;
  // The bytes are copied, so the text does not depend on the buffer behind `output`.
  return std::string(reinterpret_cast<const char *>(output.data()), output.size());
}

std::optional<std::string> instanceName(std::string_view browseOutput) {
  std::size_t lineStart = 0;
  while (lineStart < browseOutput.size()) {
    std::size_t lineEnd = browseOutput.find('\n', lineStart);
    if (lineEnd == std::string_view::npos)
      lineEnd = browseOutput.size();
    std::string_view line = browseOutput.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    // Tolerate CRLF line ends so the carriage return never ends up in the name.
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.find(serviceTypeField) == std::string_view::npos ||
        line.find(" Add ") == std::string_view::npos)
      continue;

    std::vector<std::string_view> pieces;
    std::size_t p = 0;
    while (p < line.size()) {
      // std::min turns npos into the line's length, so the last word is cut like the others. The
      // test below drops the empty pieces between repeated spaces that align columns, so a name
      // with two spaces in a row comes back with one.
      const std::size_t q = std::min(line.find(' ', p), line.size());
      if (q > p)
        pieces.push_back(line.substr(p, q - p));
      p = q + 1;
    }
    std::size_t type = 0;
    while (type < pieces.size() && pieces[type] != serviceTypeField)
      ++type;
    // The search above needs the type as a whole word, while the line filter also accepts it
    // inside a longer one. This covers that case and a type with no name after it, and gives up
    // without trying later lines. For the words "_ocaws._tcp.", "Focusrite", "Control", "2" the
    // name is "Focusrite Control 2".
    if (type + 1 >= pieces.size())
      return std::nullopt;
    std::string name(pieces[type + 1]);
    for (std::size_t i = type + 2; i < pieces.size(); ++i) {
      name += ' ';
      name += pieces[i];
    }
    return name;
  }
  return std::nullopt;
}

std::optional<FC2Endpoint> endpoint(std::string_view resolveOutput) {
  // "... can be reached at host.local.:58322 (interface 1)"
  const auto portDigits = runAfter(resolveOutput, ".:", isDigit);
  if (!portDigits)
    return std::nullopt;
  const std::optional<int> onboardingPort = parseNumber(*portDigits);
  if (!onboardingPort)
    return std::nullopt;

  const auto secureDigits = runAfter(resolveOutput, "securePort=", isDigit);
  if (!secureDigits)
    return std::nullopt;
  // An empty or oversized number becomes 0, which lies outside the port range and is refused
  // below.
  const int securePort = parseNumber(*secureDigits).value_or(0);

  const auto keyDigits = runAfter(resolveOutput, "publicKey=", isHexDigit);
  if (!keyDigits)
    return std::nullopt;
  std::optional<std::vector<std::uint8_t>> key = unhex(*keyDigits);
  if (!key || key->size() != FC2Endpoint::publicKeySize ||
      !FC2Endpoint::isUsablePort(*onboardingPort) || !FC2Endpoint::isUsablePort(securePort)) {
    return std::nullopt;
  }

  return FC2Endpoint{*onboardingPort, securePort, std::move(*key)};
}

std::optional<FC2Endpoint> endpoint(std::string_view browseOutput, std::string_view resolveOutput) {
  // Only the presence of a name matters here. It is not compared with the resolve text, but
  // without one even a complete resolve answer gives nullopt.
  if (!instanceName(browseOutput))
    return std::nullopt;
  return endpoint(resolveOutput);
}

} // namespace dialgrove::FC2DiscoveryParser
