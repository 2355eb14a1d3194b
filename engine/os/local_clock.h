// The machine's local date and time, as the engine stores it.
#pragma once

#include <cstdint>

namespace larder::os {

// Now in local time: days since 1 January 0001 plus one (30 December 1899 is
// 693594) and milliseconds since midnight.
void LocalNow(int32_t& DayNumber, int32_t& Milliseconds);
// Now in local time as a day count since 30 December 1899, the time of day
// as the fraction.
double LocalNowDays();

} // namespace larder::os
