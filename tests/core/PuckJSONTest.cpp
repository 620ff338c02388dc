/*
 * Pins down that the JSON parser accepts one complete object and refuses a non-object, a truncated
 * text or bytes left over after the object.
 */
#include "core/PuckJSON.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace dialgrove {
namespace {

using namespace std::string_literals;

TEST(PuckJSON, ParseObjectRefusesAnythingButOneWholeObject) {
  struct Case {
    const char *name;
    // Holds a std::string because a const char * would end at the first NUL, turning "trailing
    // NUL" into a valid object.
    std::string text;
  };
  const Case cases[] = {
      {"NUL then garbage", "{\"state\":\"c\"}\0garbage"s},
      {"trailing NUL", "{\"state\":\"c\"}\0"s},
      {"NUL inside a string", "{\"state\":\"c\0d\"}"s},
      {"NUL first", "\0{\"state\":\"c\"}"s},
      {"trailing garbage", R"({"state":"c"}x)"},
      {"an array", R"(["state"])"},
      {"cut short", R"({"state":)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(PuckJSON::parseObject(PuckJSON::bytesOf(c.text)));
  }
  // White space around the object is allowed, and an escaped NUL is legal where the raw byte above
  // is not.
  const auto object = PuckJSON::parseObject(PuckJSON::bytesOf(" {\"state\":\"c\\u0000d\"}\n"));
  ASSERT_TRUE(object);
  EXPECT_EQ((*object)["state"], "c\0d"s);
}

} // namespace
} // namespace dialgrove
