/*
 * Turns command-line text into bytes and bounded numbers: the hex reader returns the reason for a
 * refusal, the number reader only nullopt, from which numberArgument() words a message.
 */
#include "app/cli/Arguments.h"

#include "core/Hex.h"

#include <charconv>

namespace dialgrove::cli {

namespace {

bool isSeparator(char c) {
  return c == ':' || c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

Expected<std::vector<std::uint8_t>, HexArgumentError> parseHexArgument(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  // The first digit of a pair while it waits for its second, else -1. Separators leave it alone,
  // so "a:5" is one byte, 10 * 16 + 5 = 165.
  int high = -1;
  for (const char c : text) {
    if (isSeparator(c))
      continue;
    const int digit = hexDigitValue(c);
    if (digit < 0)
      return Unexpected(HexArgumentError{HexArgumentError::Kind::notHexDigit, c});
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0)
    return Unexpected(HexArgumentError{HexArgumentError::Kind::oddDigitCount});
  return bytes;
}

std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t max) {
  int base = 10;
  // Needs a character after the prefix: a bare "0x" stays decimal and is refused at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  const char *end = text.data() + text.size();
  // from_chars stops at the first character that is not a digit of the base, so "12a" leaves ptr
  // short of end; a value too large for 64 bits sets ec.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  if (ec != std::errc{} || ptr != end || value > max)
    return std::nullopt;
  return value;
}

std::optional<std::uint64_t> numberArgument(std::string_view label, std::string_view text,
                                            std::uint64_t max, std::string &error) {
  const auto value = parseNumber(text, max);
  if (!value) {
    error = std::string(label) + " must be a number from 0 to " + std::to_string(max) + ", not \"" +
            std::string(text) + "\"";
  }
  return value;
}

} // namespace dialgrove::cli
