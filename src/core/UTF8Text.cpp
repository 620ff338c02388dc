/*
 * Walks, checks, trims and cuts UTF-8 text held as plain bytes. sequenceAt holds the rules for
 * well-formed sequences; decodeAt builds single scalars on it, and validation, trimming and prefix
 * cutting step through text with decodeAt. Malformed input is stepped over in two ways: decodeAt
 * advances one byte, while decodeLossy skips a whole maximal subpart.
 */
#include "core/UTF8Text.h"

namespace dialgrove::UTF8Text {

namespace {
// Length of the well-formed sequence at `i` (1 to 4), or 0 when it is ill-formed; then `bad` is
// the length of its maximal subpart, the bytes one replacement character stands for.
std::size_t sequenceAt(std::span<const std::uint8_t> s, std::size_t i, std::size_t &bad) {
  const std::uint8_t b = s[i];
  if (b < 0x80)
    return 1;
  std::size_t length = 0;
  std::uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0)
      lo = 0xA0; // overlong
    else if (b == 0xED)
      hi = 0x9F; // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0)
      lo = 0x90; // overlong
    else if (b == 0xF4)
      hi = 0x8F; // past U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  // Only the second byte has a narrowed range, which is enough to exclude overlong forms,
  // surrogates and values past the limit. The bounds test comes first, so a sequence cut off by
  // the end of the text is never read past it.
  for (std::size_t k = 1; k < length; ++k) {
    const std::uint8_t min = k == 1 ? lo : std::uint8_t{0x80};
    const std::uint8_t max = k == 1 ? hi : std::uint8_t{0xBF};
    if (i + k >= s.size() || s[i + k] < min || s[i + k] > max) {
      // The k bytes accepted so far form the subpart. For E2 82 41 the third byte fails at k = 2,
      // so two bytes are replaced together and 41 is read again as a letter.
      bad = k;
      return 0;
    }
  }
  return length;
}

bool shouldTrim(char32_t c, bool alsoNUL) {
  return isWhitespaceOrNewline(c) || (alsoNUL && c == 0);
}
} // namespace

Scalar decodeAt(std::string_view text, std::size_t offset) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t *>(text.data()),
                                            text.size());
  const std::uint8_t lead = bytes[offset];
  std::size_t bad = 0;
  const std::size_t length = sequenceAt(bytes, offset, bad);
  // Covers ASCII and malformed bytes alike. A malformed byte comes back with its raw number as
  // value, so callers must look at valid first: a lone A0 would otherwise pass for a no-break
  // space.
  if (length <= 1) {
    return {lead, 1, length == 1};
  }
  // Indexed by sequence length, 2 to 4 here; the masks strip the length marker from the lead byte.
  static constexpr std::uint8_t leadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t value = lead & leadBits[length];
  // Each further byte adds six bits. For E2 82 AC the value goes from 2 to 130 to 8364, which is
  // U+20AC.
  for (std::size_t k = 1; k < length; ++k) {
    value = (value << 6) | (bytes[offset + k] & 0x3F);
  }
  return {value, length, true};
}

std::size_t wholeScalarPrefixLength(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) {
    return text.size();
  }
  std::size_t end = 0;
  // Stops before the first scalar that would cross the limit. Two three-byte scalars with maxBytes
  // 4 give 3, since 3 + 3 exceeds 4.
  while (end < text.size()) {
    const std::size_t step = decodeAt(text, end).length;
    if (end + step > maxBytes) {
      break;
    }
    end += step;
  }
  return end;
}

bool isValid(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Scalar s = decodeAt(text, i);
    if (!s.valid) {
      return false;
    }
    i += s.length;
  }
  return true;
}

bool isValid(std::span<const std::uint8_t> bytes) {
  return isValid(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

std::string decodeLossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t length = sequenceAt(bytes, i, bad);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
      continue;
    }
    out.append(reinterpret_cast<const char *>(bytes.data() + i), length);
    i += length;
  }
  return out;
}

bool isWhitespaceOrNewline(char32_t c) {
  switch (c) {
  case 0x09:
  case 0x0A:
  case 0x0B:
  case 0x0C:
  case 0x0D:
  case 0x20:
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    return c >= 0x2000 && c <= 0x200A;
  }
}

std::string trimWhitespaceAndNewlines(std::string_view text, bool alsoNUL) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Scalar s = decodeAt(text, begin);
    if (!s.valid || !shouldTrim(s.value, alsoNUL)) {
      break;
    }
    begin += s.length;
  }
  // Forward walk for the end too, so that malformed bytes are never split or misread.
  std::size_t end = begin;
  // A kept scalar moves end past itself, while white space only moves i, so inner blanks survive
  // and a trailing run is dropped. Text made only of blanks leaves begin and end equal and gives
  // an empty string.
  std::size_t i = begin;
  while (i < text.size()) {
    const Scalar s = decodeAt(text, i);
    i += s.length;
    if (!s.valid || !shouldTrim(s.value, alsoNUL)) {
      end = i;
    }
  }
  return std::string(text.substr(begin, end - begin));
}

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    // Bytes of multi-byte scalars lie outside this range, so UTF-8 text stays intact.
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

} // namespace dialgrove::UTF8Text
