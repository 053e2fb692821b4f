#include <gtest/gtest.h>

#include <limits>

#include "bridge/internal/tab_number_set.h"

namespace ovra::bridge::internal {
namespace {

TEST(TabNumberSet, HoldsEachNumberOnceWhateverItsValue) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  TabNumberSet set;
  EXPECT_FALSE(set.contains(0)) << "an empty set holds nothing, 0 included";
  for (const std::int64_t number : {std::int64_t{0}, std::int64_t{-1}, kMin, kMax, std::int64_t{1} << 40}) {
    EXPECT_TRUE(set.insert(number)) << number;
    EXPECT_FALSE(set.insert(number)) << number << " a second time";
    EXPECT_TRUE(set.contains(number)) << number;
  }
  EXPECT_EQ(set.size(), 5u);
  EXPECT_FALSE(set.contains(1));
  EXPECT_FALSE(set.contains(kMin + 1));
}

TEST(TabNumberSet, GrowsPastWhatItWasSizedFor) {
  // Numbers that share their low bits, as tab numbers of one browser often do.
  TabNumberSet set(4);
  for (std::int64_t i = 0; i < 5000; ++i) ASSERT_TRUE(set.insert(i << 20)) << i;
  EXPECT_EQ(set.size(), 5000u);
  for (std::int64_t i = 0; i < 5000; ++i) ASSERT_TRUE(set.contains(i << 20)) << i;
  EXPECT_FALSE(set.contains(std::int64_t{5000} << 20));
  EXPECT_FALSE(set.contains(1));
}

}  // namespace
}  // namespace ovra::bridge::internal
