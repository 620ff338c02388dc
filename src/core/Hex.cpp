/*
 * Encoding looks up each half of a byte in a digit table, high half first; decoding reverses this
 * pair by pair and gives up on the whole text at the first bad digit.
 */
#include "core/Hex.h"

namespace dialgrove {

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> unhex(std::string_view text) {
  if (text.size() % 2 != 0)
    return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hexDigitValue(text[i]);
    const int low = hexDigitValue(text[i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    // Both values are 0..15 here, so "a5" gives (10 << 4) | 5 = 165.
    out.push_back(static_cast<std::uint8_t>((high << 4) | low));
  }
  return out;
}

} // namespace dialgrove
