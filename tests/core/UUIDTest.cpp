/*
 * Exercises UUID parsing, formatting, comparison and generation. The strict parser takes the
 * hyphenated 36-character form in either case, the attribute parser also takes 4 or 8 hex digits,
 * and text is written back in upper case. Generated values are sent through the same formatter and
 * parser, so a mismatch between the two shows up there as well.
 */
#include "core/UUID.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

namespace dialgrove {
namespace {

TEST(UUID, ParsesOnlyTheStandardForm) {
  const auto upper = UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->bytes()[0], 0xE6);
  EXPECT_EQ(upper->bytes()[15], 0x5F);
  EXPECT_EQ(upper->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), upper);
  EXPECT_EQ(UUID::parse("00000000-0000-0000-0000-000000000000"), UUID());

  // Several of these keep the right length of 36, such as the one with its first hyphen a place
  // early, so checking length alone would not refuse them.
  const char *rejected[] = {
      "",
      "not-a-uuid",
      "E621E1F8C36C495A93FC0C247A3E6E5F",
      "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
      " E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF",
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
      "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",
      "E621E1F8-C36C-495A-93FC+0C247A3E6E5F",
      "E621E1F8--36C-495A-93FC-0C247A3E6E5F",
  };
  for (const char *text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_EQ(UUID::parse(text), std::nullopt);
  }
}

// Four digits fill the low half of the first group (180A becomes 0000180A), eight fill the whole
// group, and a full UUID passes through unchanged.
TEST(UUID, AttributeShortFormsSitOnTheBluetoothBase) {
  const struct {
    const char *text;
    const char *expected; // absent: refused
  } cases[] = {
      {"180A", "0000180A-0000-1000-8000-00805F9B34FB"},
      {"2a24", "00002A24-0000-1000-8000-00805F9B34FB"},
      {"12345678", "12345678-0000-1000-8000-00805F9B34FB"},
      {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
      {"180", nullptr},
      {"18 A", nullptr},
      {"180A0", nullptr},
      {"", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const auto uuid = UUID::parseAttribute(c.text);
    if (c.expected == nullptr) {
      EXPECT_EQ(uuid, std::nullopt);
    } else {
      ASSERT_TRUE(uuid);
      EXPECT_EQ(uuid->uuidString(), c.expected);
    }
  }
}

TEST(UUID, RandomOnesAreVersionFourAndDistinct) {
  // The two sets test different operations: std::set relies on ordering, std::unordered_set on
  // hashing and equality.
  std::set<UUID> seen;
  std::unordered_set<UUID> hashed;
  for (int i = 0; i < 64; ++i) {
    const UUID uuid = UUID::random();
    const std::string text = uuid.uuidString();
    // Index 14 (8+1+4+1) starts the third group and holds the version digit. Index 19 starts the
    // fourth, where the variant bits 10 leave 8, 9, A or B.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(UUID::parse(text), uuid);
    seen.insert(uuid);
    hashed.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 64U);
  EXPECT_EQ(hashed.size(), 64U);
}

} // namespace
} // namespace dialgrove
