#include "core/PuckNameMatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dialgrove {
namespace {

TEST(PuckNameMatcher, KnownAndUnknownNames) {
  struct Case {
    std::string text;
    bool known;
  };
  const std::vector<Case> cases = {
      {"Zerin TX", true},         {"zerin-tx", true},       {"Zerin_TX 02", true},
      {"ZERIN\tTX", true},        {"Zerin\u00A0TX", true}, // non-breaking space
      {"Zerin\u3000TX", true},                             // ideographic space
      {"Zerin\nTX", true},        {"Tessalumen", true},     {"my tESSALUMEN knob", true},
      {"Tessa-lumen", true},      {"Zerin", false},         {"", false},
      {"Zerin.TX", false},        {"Zerin\u200BTX", false}, // zero-width space is not white space
      {"\xFFZerin TX\xC3", true}, // malformed bytes around the name are kept, not fatal
  };
  for (const Case &c : cases) {
    EXPECT_EQ(PuckNameMatcher::isKnownPuckName(c.text), c.known) << c.text;
  }
  EXPECT_TRUE(PuckNameMatcher::isKnownPuckName(PuckNameMatcher::legacyName));
  EXPECT_TRUE(PuckNameMatcher::isKnownPuckName(PuckNameMatcher::currentName));
}

} // namespace
} // namespace dialgrove
