#pragma once
// Hexadecimal digits and text: lower-case two-digit text of bytes, and back. Used for the server
// key in FC2's announcement, for stored keys, for UUIDs and by the diagnostics command line.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove {

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Two lower-case hexadecimal digits per byte, no separators.
std::string hex(std::span<const std::uint8_t> bytes);

// The bytes of `text`, two hexadecimal digits (either case) per byte. An odd number of
// characters or any character that is not a hexadecimal digit gives nullopt; an empty text gives
// an empty array.
std::optional<std::vector<std::uint8_t>> unhex(std::string_view text);

} // namespace dialgrove
