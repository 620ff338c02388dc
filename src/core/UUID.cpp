/*
 * Converts UUIDs between text and 16 bytes in the order they are written, and makes random ones.
 * parseAttribute handles the two short lengths itself and leaves any other length to parse, so
 * both give absent for malformed text.
 */
#include "core/UUID.h"

#include "core/Hex.h"

#include <random>

namespace dialgrove {

namespace {
constexpr bool isHyphenPosition(std::size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}
} // namespace

namespace {
// 0000xxxx-0000-1000-8000-00805F9B34FB: the short forms fill the first four bytes.
constexpr UUID::Bytes bluetoothBase{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
} // namespace

std::optional<UUID> UUID::parseAttribute(std::string_view text) {
  if (text.size() != 4 && text.size() != 8) {
    return parse(text);
  }
  const auto digits = unhex(text);
  if (!digits) {
    return std::nullopt;
  }
  Bytes bytes = bluetoothBase;
  // Right-aligns the short form in the first four bytes. "180A" gives two bytes and offset 2, so
  // the result starts 0000180A; eight digits give offset 0 and fill all four.
  const std::size_t offset = 4 - digits->size();
  for (std::size_t i = 0; i < digits->size(); ++i) {
    bytes[offset + i] = (*digits)[i];
  }
  return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text) {
  if (text.size() != 36)
    return std::nullopt;
  Bytes bytes{};
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-')
        return std::nullopt;
      ++i;
      continue;
    }
    // The length check and the even digit groups keep i + 1 in range: the last pair starts at 34.
    // The 32 digits left beside the four hyphens fill the 16 bytes exactly.
    const int high = hexDigitValue(text[i]);
    const int low = hexDigitValue(text[i + 1]);
    if (high < 0 || low < 0 || isHyphenPosition(i + 1))
      return std::nullopt;
    bytes[out++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return UUID(bytes);
}

UUID UUID::random() {
  std::random_device source;
  Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const auto word = static_cast<std::uint32_t>(source());
    for (std::size_t j = 0; j < 4; ++j)
      bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  // These masks must follow the random fill, which would overwrite them. They keep the low bits,
  // so E7 becomes 47 here and FF becomes BF below.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
  return UUID(bytes);
}

std::string UUID::uuidString() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Hyphens go before these bytes, which puts them at text positions 8, 13, 18 and 23, where
    // parse expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      text.push_back('-');
    text.push_back(digits[bytes_[i] >> 4]);
    text.push_back(digits[bytes_[i] & 0x0F]);
  }
  return text;
}

} // namespace dialgrove
