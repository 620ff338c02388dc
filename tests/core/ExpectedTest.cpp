/*
 * Checks that Expected holds either a value or an error, and that value_or falls back only on an
 * error.
 */
#include "core/Expected.h"

#include <gtest/gtest.h>

#include <string>

namespace dialgrove {
namespace {

Expected<int, std::string> parsePositive(int v) {
  if (v <= 0)
    return Unexpected(std::string("not positive"));
  return v;
}

TEST(Expected, CarriesValueOrError) {
  const auto ok = parsePositive(3);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 3);
  EXPECT_EQ(ok.value_or(7), 3);

  const auto bad = parsePositive(-1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not positive");
  EXPECT_EQ(bad.value_or(7), 7);

  // With void there is no value to store, so default construction means success.
  const Expected<void, int> done;
  EXPECT_TRUE(done.has_value());
  const Expected<void, int> failed = Unexpected(4);
  EXPECT_EQ(failed.error(), 4);
}

} // namespace
} // namespace dialgrove
