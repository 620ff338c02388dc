#pragma once
// Hex and number arguments of the command line, read the same way by every subcommand. Each
// command words its own error messages from the results.

#include "core/Expected.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove::cli {

// Why a hex argument was refused.
struct HexArgumentError {
  enum class Kind {
    notHexDigit,   // `character` is neither a hex digit nor a separator
    oddDigitCount, // the digits do not pair up into bytes
  };
  Kind kind;
  char character = 0;
};

// Hex text to bytes, two digits (either case) per byte. ASCII white space and colons between the
// digits are ignored, so that dumps can be pasted as they are; a 0x prefix is not hex.
Expected<std::vector<std::uint8_t>, HexArgumentError> parseHexArgument(std::string_view text);

// An unsigned number in decimal or 0x-prefixed hex, at most `max`. Signs, white space, an empty
// text and a bare prefix are refused.
std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t max);

// The number `text` gives, at most `max`; otherwise nullopt with `error` set to
// `<label> must be a number from 0 to <max>, not "<text>"`.
std::optional<std::uint64_t> numberArgument(std::string_view label, std::string_view text,
                                            std::uint64_t max, std::string &error);

} // namespace dialgrove::cli
