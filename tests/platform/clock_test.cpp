/*
 * Checks that now() counts seconds from the reference date, offset kUnixToReferenceDate from the
 * Unix epoch, and that ScopedClock routes both now() and clock() to a ManualClock only until it is
 * destroyed.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace ovra::platform {
namespace {

TEST(ClockTest, SystemClockCountsFromTheReferenceDate) {
  const double unixNow = static_cast<double>(std::time(nullptr));
  EXPECT_LT(std::abs(now() - (unixNow - kUnixToReferenceDate)), 5.0);
}

TEST(ClockTest, InstalledClockReplacesTheSystemClockUntilRemoved) {
  ManualClock manual(100.0);
  {
    ScopedClock scoped(manual);
    EXPECT_EQ(now(), 100.0);
    manual.advance(5.999);
    EXPECT_EQ(now(), 105.999);
    EXPECT_EQ(&clock(), &manual);
  }
  EXPECT_NE(&clock(), &manual);
  EXPECT_GT(now(), 700000000.0);  // well after 2023
}

}  // namespace
}  // namespace ovra::platform
