/*
 * Takes one reading of the system clock and turns it into a local day number and milliseconds
 * since midnight, from which a fractional day count is derived.
 */
#include "engine/os/local_clock.h"

#include <chrono>
#include <ctime>

namespace larder::os {

namespace {

// Days from 1 January 0001 (day 1) to the given proleptic Gregorian date.
int32_t DayNumberOf(int Year, int Month, int Day) {
    static constexpr int Before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int Y = Year - 1;
    const bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    // For 30 December 1899 this is 1898 * 365 + 474 - 18 + 4 + 334 + 30 = 693594, the constant
    // below.
    return Y * 365 + Y / 4 - Y / 100 + Y / 400 + Before[Month - 1] + (Leap && Month > 2 ? 1 : 0) + Day;
}

constexpr int32_t DayNumberOf18991230 = 693594;
constexpr double MillisecondsPerDay = 86400000.0;

} // namespace

void LocalNow(int32_t& DayNumber, int32_t& Milliseconds) {
    const auto Now = std::chrono::system_clock::now();
    const std::time_t Seconds = std::chrono::system_clock::to_time_t(Now);
    // The remainder is negative for a clock before 1970 and is then taken as 0 below.
    const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(Now.time_since_epoch()).count() % 1000;
    std::tm Local{};
    localtime_r(&Seconds, &Local);
    DayNumber = DayNumberOf(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday);
    Milliseconds =
        ((Local.tm_hour * 60 + Local.tm_min) * 60 + Local.tm_sec) * 1000 + static_cast<int32_t>(Ms < 0 ? 0 : Ms);
}

double LocalNowDays() {
    int32_t Day = 0, Ms = 0;
    LocalNow(Day, Ms);
    // Noon on 31 December 1899 gives 1 + 0.5 = 1.5.
    return (Day - DayNumberOf18991230) + Ms / MillisecondsPerDay;
}

} // namespace larder::os
