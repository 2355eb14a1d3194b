// The local clock in the engine's day numbering.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/data/field_text.h"
#include "engine/os/local_clock.h"

namespace larder {
namespace {

TEST(LocalClock, ReadsAsAPlausibleDayAndTime) {
    int32_t Day = 0, Ms = -1;
    os::LocalNow(Day, Ms);
    int Y = 0, M = 0, D = 0;
    ASSERT_TRUE(DecodeDayNumber(Day, Y, M, D));
    EXPECT_GE(Y, 2024);
    EXPECT_GE(Ms, 0);
    EXPECT_LT(Ms, 86400000);
    // The day count form agrees with the day number (the day may turn over
    // between the two readings, hence the tolerance of one day).
    const double Days = os::LocalNowDays();
    EXPECT_LE(std::fabs(std::floor(Days) - (Day - 693594)), 1.0);
}

} // namespace
} // namespace larder
