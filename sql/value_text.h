// The texts programs show for stored dates ("2024-05-31"), times
// ("13:45:00.000") and time stamps ("2024-05-31 13:45:00.000"); nothing for
// a value that is no calendar date or time of day.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace larder::sql {

std::optional<std::string> DateValueText(int32_t DayNumber);
std::optional<std::string> TimeValueText(int64_t Milliseconds);
std::optional<std::string> TimeStampValueText(double Milliseconds);

} // namespace larder::sql
