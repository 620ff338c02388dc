/*
 * Checks a settings document held as one JSON object, from parsing through typed reads and edits
 * to writing it back. Parsing yields either a document or an error text, and bounds the nesting it
 * accepts. Edits change the document in place, and serialize turns it into text that must parse
 * again, with values nobody touched still in it.
 */
#include "core/DefaultsDocument.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace dialgrove {
namespace {

// Reads never convert: a value of another type, a null and a missing key all give nullopt.
TEST(DefaultsDocument, TypedReadsGiveAbsentForOtherTypes) {
  // "big" is the largest 64-bit signed integer. "tooBig" is one more and must read as absent
  // instead of wrapping to a negative number. "whole" is 2.0, a floating-point value, so it is no
  // integer either.
  const auto document = DefaultsDocument::parse(R"({
    "flag": true, "count": -42, "big": 9223372036854775807, "tooBig": 9223372036854775808,
    "half": 1.5, "whole": 2.0, "name": "Studio", "list": [1], "nothing": null, "sub": {"a": 1}
  })");
  ASSERT_TRUE(document) << document.error();

  struct Case {
    const char *key;
    std::optional<bool> boolean;
    std::optional<std::int64_t> integer;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"flag", true, std::nullopt, std::nullopt},
      {"count", std::nullopt, -42, std::nullopt},
      {"big", std::nullopt, INT64_MAX, std::nullopt},
      {"tooBig", std::nullopt, std::nullopt, std::nullopt},
      {"half", std::nullopt, std::nullopt, std::nullopt},
      {"whole", std::nullopt, std::nullopt, std::nullopt},
      {"name", std::nullopt, std::nullopt, "Studio"},
      {"list", std::nullopt, std::nullopt, std::nullopt},
      {"nothing", std::nullopt, std::nullopt, std::nullopt},
      {"sub", std::nullopt, std::nullopt, std::nullopt},
      {"missing", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(document->boolValue(c.key), c.boolean);
    EXPECT_EQ(document->integerValue(c.key), c.integer);
    EXPECT_EQ(document->stringValue(c.key), c.text);
  }
}

TEST(DefaultsDocument, RejectsTextsThatAreNotAnObject) {
  // The whole text has to be one object, so a valid object followed by more text fails. Invalid
  // UTF-8 is refused both outside and inside a string.
  const char *texts[] = {
      "",          "   ",  "{",  R"({"a": 1)",          R"({"a": 1,})", "[]",
      R"("text")", "null", "42", "{\"a\": 1} trailing", "\xff\xfe{}",   "{\"a\": \"\xc3\"}"};
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DefaultsDocument::parse(text));
  }
  EXPECT_FALSE(DefaultsDocument::parse(std::string(DefaultsDocument::maxTextBytes + 1, ' ')));
  EXPECT_TRUE(DefaultsDocument::parse("{}"));
}

TEST(DefaultsDocument, SerializeKeepsUnknownValuesAndAlwaysParsesAgain) {
  auto document = DefaultsDocument::parse(R"({"keep": [1, {"x": null}], "old": 3})");
  ASSERT_TRUE(document);
  // Setting a key replaces its old value whatever type it had; here a number becomes text.
  document->setString("old", "now text");
  // The byte C3 opens a two-byte character that never ends. The JSON library's dump throws on such
  // text by default, so serialize has to cope with it for the file to be written at all.
  document->setString("bad", std::string("caf\xc3", 4)); // cut in the middle of a character
  document->setBool("com.halvorsine.tessalumen.fc2.paired", false);
  document->remove("absent");

  const std::string text = document->serialize();
  const auto again = DefaultsDocument::parse(text);
  ASSERT_TRUE(again) << text;
  EXPECT_EQ(again->rawValue("keep"), nlohmann::json::parse(R"([1, {"x": null}])"));
  EXPECT_EQ(again->stringValue("old"), "now text");
  EXPECT_EQ(again->boolValue("com.halvorsine.tessalumen.fc2.paired"), false);
  ASSERT_TRUE(again->stringValue("bad"));
  // Only the intact start is fixed; what stands in for the broken byte is left open.
  EXPECT_EQ(again->stringValue("bad")->substr(0, 3), "caf");
  // The four are "keep", "old", "bad" and the paired flag. Removing the absent key neither failed
  // nor added one.
  EXPECT_EQ(again->keys().size(), 4U);
}

// Nesting is bounded on read so that the recursive serializer of the next write cannot run out
// of stack; brackets inside texts are not nesting.
TEST(DefaultsDocument, RefusesNestingDeeperThanTheLimit) {
  // With a depth of 3 the helper below gives an object around two arrays, so depth - 1 brackets
  // are needed on each side.
  const std::size_t max = DefaultsDocument::maxNestingDepth;
  auto nested = [](std::size_t depth) {
    // The object itself is the first level.
    return "{\"a\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(DefaultsDocument::parse(nested(max)));
  const auto tooDeep = DefaultsDocument::parse(nested(max + 1));
  ASSERT_FALSE(tooDeep);
  EXPECT_NE(tooDeep.error().find("nested deeper"), std::string::npos) << tooDeep.error();
  EXPECT_FALSE(DefaultsDocument::parse(nested(100'000)));

  // The escaped quote between the two runs must not end the text, or the second run would be
  // counted as nesting.
  const std::string brackets(2 * max, '[');
  const auto inText = DefaultsDocument::parse("{\"a\": \"" + brackets + "\\\"" + brackets + "\"}");
  ASSERT_TRUE(inText);
  EXPECT_EQ(inText->stringValue("a"), brackets + "\"" + brackets);
  // The text here is a single escaped backslash, so the quote after it does close the text and the
  // brackets that follow count. Three arrays inside the object make 4 levels, over the limit of 3;
  // two make exactly 3.
  EXPECT_FALSE(DefaultsDocument::withinNestingLimit(R"({"a": "\\", "b": [[[]]]})", 3));
  EXPECT_TRUE(DefaultsDocument::withinNestingLimit(R"({"a": "\\", "b": [[]]})", 3));
}

// Written compactly: a large file that was read within the bound is written back within it.
TEST(DefaultsDocument, SerializesCompactlyAndNoLargerThanTheFileItRead) {
  auto document = DefaultsDocument::parse(R"({ "b": [1, 2, {"c": null}], "a": "x" })");
  ASSERT_TRUE(document);
  // Keys are written in sorted order, without spaces, and a line feed ends the text.
  EXPECT_EQ(document->serialize(), "{\"a\":\"x\",\"b\":[1,2,{\"c\":null}]}\n");

  std::string flat = "{\"list\": [";
  // Each "1, " of three bytes is written back as two, so the output stays below the input size
  // even with the final line feed.
  while (flat.size() < 3'000'000) {
    flat += "1, ";
  }
  flat += "1]}";
  const auto large = DefaultsDocument::parse(flat);
  ASSERT_TRUE(large);
  EXPECT_LE(large->serialize().size(), flat.size());
}

} // namespace
} // namespace dialgrove
