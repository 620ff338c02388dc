/*
 * Checks two ways of reading UTF-8: a strict step that reports one scalar or one bad byte, and a
 * lossy conversion that puts U+FFFD in place of malformed parts. The strict cases also feed the
 * whole-text validity check. The lossy cases pass through a small byte-view helper.
 */
#include "core/UTF8Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dialgrove {
namespace {

// The span borrows the string's storage. A temporary passed in lives until the end of the full
// expression, which covers the decodeLossy calls below.
std::span<const std::uint8_t> bytesOf(const std::string &text) {
  return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

TEST(UTF8Text, DecodeAtReadsWellFormedScalarsAndStepsOneByteOverTheRest) {
  struct Case {
    std::string text;
    char32_t value;
    std::size_t length;
    bool valid;
  };
  // For a malformed start, value is the raw first byte and length is 1: E2 82 gives 0xE2 and a
  // step of one byte.
  const std::vector<Case> cases = {
      {"A", U'A', 1, true},
      {"\xC3\xA9", U'\u00E9', 2, true},
      {"\xE2\x82\xAC", U'\u20AC', 3, true},
      {"\xF0\x9F\x8E\x9B", U'\U0001F39B', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\xC0\x80", 0xC0, 1, false},         // overlong NUL
      {"\xE0\x80\xAF", 0xE0, 1, false},     // overlong '/'
      {"\xED\xA0\x80", 0xED, 1, false},     // surrogate
      {"\xF4\x90\x80\x80", 0xF4, 1, false}, // past U+10FFFF
      {"\xE2\x82", 0xE2, 1, false},         // cut short
      {"\x80", 0x80, 1, false},             // lone continuation
      {"\xFF", 0xFF, 1, false},
  };
  for (const Case &c : cases) {
    const UTF8Text::Scalar s = UTF8Text::decodeAt(c.text, 0);
    EXPECT_EQ(s.value, c.value) << c.text;
    EXPECT_EQ(s.length, c.length) << c.text;
    EXPECT_EQ(s.valid, c.valid) << c.text;
    // Each text holds a single scalar when well formed, so the whole text is valid exactly when
    // its first scalar is.
    EXPECT_EQ(UTF8Text::isValid(c.text), c.valid) << c.text;
  }
}

// The literal is split because a hex escape swallows following hex digits: \xC2b would be one
// escape.
TEST(UTF8Text, LossyDecodingReplacesEachMaximalSubpartOnce) {
  // The Unicode standard's worked example of maximal subparts (chapter 3, U+FFFD substitution).
  EXPECT_EQ(UTF8Text::decodeLossy(bytesOf("a\xF1\x80\x80\xE1\x80\xC2"
                                          "b\x80"
                                          "c\x80\xBF"
                                          "d")),
            "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd");
  EXPECT_EQ(UTF8Text::decodeLossy(bytesOf("Mix \xE2\x82\xAC 1")), "Mix \u20AC 1");
  // A0 cannot follow ED, so the three bytes are replaced singly; F0 9F 8E below is a proper start
  // cut short, so it becomes one U+FFFD.
  EXPECT_EQ(UTF8Text::decodeLossy(bytesOf("\xED\xA0\x80")), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(UTF8Text::decodeLossy(bytesOf("end\xF0\x9F\x8E")), "end\uFFFD");
  EXPECT_EQ(UTF8Text::decodeLossy({}), "");
}

} // namespace
} // namespace dialgrove
