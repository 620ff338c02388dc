#pragma once
// UTF-8 checks for text that arrives as bytes from a peer or a tool.

#include <cstdint>
#include <span>
#include <string>

namespace dialgrove {

// `bytes` as UTF-8, each ill-formed sequence replaced by U+FFFD (one replacement per maximal
// subpart, as the Unicode standard recommends and common platform decoders do).
std::string decodeUTF8Lossy(std::span<const std::uint8_t> bytes);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::span<const std::uint8_t> bytes);

} // namespace dialgrove
