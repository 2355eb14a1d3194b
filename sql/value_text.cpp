// Texts of dates, times and time stamps.
#include "sql/value_text.h"

#include <cmath>
#include <cstdio>

#include "larder/records.h"

namespace larder::sql {

std::optional<std::string> DateValueText(int32_t DayNumber) {
    int Y = 0, M = 0, D = 0;
    if (!DecodeDayNumber(DayNumber, Y, M, D))
        return std::nullopt;
    char Buffer[16];
    std::snprintf(Buffer, sizeof Buffer, "%04d-%02d-%02d", Y, M, D);
    return Buffer;
}

std::optional<std::string> TimeValueText(int64_t Milliseconds) {
    // A value of a whole day is refused like a negative one, so the text stays a time of day.
    // 49500000 gives 13 hours, 825 % 60 = 45 minutes and 0 seconds.
    if (Milliseconds < 0 || Milliseconds >= MillisecondsPerDay)
        return std::nullopt;
    char Buffer[16];
    std::snprintf(Buffer, sizeof Buffer, "%02d:%02d:%02d.%03d", static_cast<int>(Milliseconds / 3600000),
                  static_cast<int>(Milliseconds / 60000 % 60), static_cast<int>(Milliseconds / 1000 % 60),
                  static_cast<int>(Milliseconds % 1000));
    return Buffer;
}

std::optional<std::string> TimeStampValueText(double Milliseconds) {
    if (!std::isfinite(Milliseconds) || Milliseconds < 0 || Milliseconds > 9.3e17)
        return std::nullopt;
    // Rounding comes before the split into day and time, so half a millisecond before midnight
    // becomes 00:00:00.000 of the next date.
    const auto Whole = static_cast<int64_t>(std::llround(Milliseconds));
    const std::optional<std::string> Date = DateValueText(static_cast<int32_t>(Whole / MillisecondsPerDay));
    if (!Date)
        return std::nullopt;
    // The remainder of a non-negative count lies within one day, so the time text is present here
    // and can be dereferenced.
    return *Date + " " + *TimeValueText(Whole % MillisecondsPerDay);
}

} // namespace larder::sql
