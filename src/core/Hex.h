#pragma once
// Lower-case two-digit hexadecimal text of bytes, and back. Used for the server key in FC2's
// announcement, for stored keys and by the diagnostics command line.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove {

// Two lower-case hexadecimal digits per byte, no separators.
std::string hex(std::span<const std::uint8_t> bytes);

// The bytes of `text`, two hexadecimal digits (either case) per byte. An odd number of
// characters or any character that is not a hexadecimal digit gives nullopt; an empty text gives
// an empty array.
std::optional<std::vector<std::uint8_t>> unhex(std::string_view text);

} // namespace dialgrove
