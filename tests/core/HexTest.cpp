/*
 * Checks the conversion between bytes and hexadecimal text in both directions, from single digits
 * up to a round trip over the 256 byte values. Writing gives lower case, while reading takes
 * either case and yields no value for malformed text.
 */
#include "core/Hex.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Hex, DigitValueOfEitherCaseAndMinusOneForTheRest) {
  const std::string digits = "0123456789abcdef";
  for (std::size_t v = 0; v < digits.size(); ++v) {
    EXPECT_EQ(hexDigitValue(digits[v]), static_cast<int>(v));
    EXPECT_EQ(hexDigitValue(static_cast<char>(std::toupper(digits[v]))), static_cast<int>(v));
  }
  // Several of these sit right beside the valid ranges in ASCII, such as '/' and ':' around the
  // digits. The last two are negative where char is signed, so using them directly as a table
  // index would read out of bounds.
  for (const char c : {'g', 'G', 'x', '/', ':', '@', '`', ' ', '\0', '\xc3', '\xff'})
    EXPECT_EQ(hexDigitValue(c), -1) << static_cast<int>(c);
}

TEST(Hex, LowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(hex(Bytes{}), "");
  EXPECT_EQ(hex(Bytes{0x00, 0x0A, 0xAB, 0xFF, 0x3B}), "000aabff3b");
}

// Empty text is valid and gives an empty vector, which differs from the missing value returned for
// bad text.
TEST(Hex, UnhexAcceptsEitherCaseAndRejectsTheRest) {
  struct Case {
    const char *text;
    std::optional<Bytes> expected;
  };
  const Case cases[] = {
      {"", Bytes{}},
      {"00ff", Bytes{0x00, 0xFF}},
      {"DeadBEEF", Bytes{0xDE, 0xAD, 0xBE, 0xEF}},
      {"abc", std::nullopt}, // odd count
      {"0g", std::nullopt},  // not a digit
      {"+f", std::nullopt},  // no signs
      {"-0", std::nullopt},
      {"0 ", std::nullopt},
      {"0x00", std::nullopt}, // no prefix
      {"aa\xc3\xa9", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(unhex(c.text), c.expected) << c.text;
}

TEST(Hex, RoundTripsEveryByte) {
  Bytes all;
  // The counter is an int because a byte would wrap at 255 and never end the loop.
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(unhex(hex(all)), all);
}

} // namespace
} // namespace dialgrove
