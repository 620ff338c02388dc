#include "core/UTF8Decode.h"

#include <cstddef>

namespace dialgrove {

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
  for (std::size_t k = 1; k < length; ++k) {
    const std::uint8_t min = k == 1 ? lo : std::uint8_t{0x80};
    const std::uint8_t max = k == 1 ? hi : std::uint8_t{0xBF};
    if (i + k >= s.size() || s[i + k] < min || s[i + k] > max) {
      bad = k;
      return 0;
    }
  }
  return length;
}

} // namespace

std::string decodeUTF8Lossy(std::span<const std::uint8_t> bytes) {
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

bool isValidUTF8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t length = sequenceAt(bytes, i, bad);
    if (length == 0)
      return false;
    i += length;
  }
  return true;
}

} // namespace dialgrove
