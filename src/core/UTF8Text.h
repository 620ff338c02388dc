#pragma once
// Small UTF-8 helpers for text exchanged with the puck, the mixer application and tools:
// scalar-wise walking, strict validation, lossy decoding, and the Unicode white-space set used for
// trimming.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dialgrove::UTF8Text {

// One step of a walk over UTF-8 text. A malformed or truncated sequence is returned as a
// one-byte step with `valid` false, so a walk over any bytes always makes progress.
struct Scalar {
  char32_t value = 0;
  std::size_t length = 1;
  bool valid = false;
};

// Decodes the scalar starting at `offset` (which must be below text.size()). Overlong forms,
// surrogates and values above U+10FFFF are malformed.
Scalar decodeAt(std::string_view text, std::size_t offset);

// Length of the longest prefix of `text` that is whole scalars and at most `maxBytes` long. A
// malformed byte counts as a unit of its own, so a cut never splits a well-formed scalar.
std::size_t wholeScalarPrefixLength(std::string_view text, std::size_t maxBytes);

// True when the bytes are well-formed UTF-8.
bool isValid(std::string_view text);
bool isValid(std::span<const std::uint8_t> bytes);

// `bytes` as UTF-8, each ill-formed sequence replaced by U+FFFD (one replacement per maximal
// subpart, as the Unicode standard recommends and common platform decoders do), for text from a
// peer that must be shown whatever it holds.
std::string decodeLossy(std::span<const std::uint8_t> bytes);

// White space and line breaks: tab, U+000A to U+000D, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isWhitespaceOrNewline(char32_t c);

// The text without leading and trailing white space and line breaks (and, when asked, NULs).
std::string trimWhitespaceAndNewlines(std::string_view text, bool alsoNUL = false);

// ASCII letters lowered; every other byte unchanged.
std::string asciiLowercased(std::string_view text);

} // namespace dialgrove::UTF8Text
