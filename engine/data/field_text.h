// Field values written as text: the engine's constant formats for dates,
// times and numbers, used by stored defaults and limits and by the header
// check that validates them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/types/field_definition.h"

namespace larder {

// Day number 693594 is 30 December 1899; 1 January 0001 is day 1.
inline constexpr int32_t DayNumberOf18991230 = 693594;
inline constexpr int32_t MillisecondsPerDay = 86400000;

// The special default texts, compared without regard to case.
inline constexpr std::string_view CurrentDateText = "CURRENT_DATE";
inline constexpr std::string_view CurrentTimeText = "CURRENT_TIME";
inline constexpr std::string_view CurrentTimeStampText = "CURRENT_TIMESTAMP";
inline constexpr std::string_view CurrentGuidText = "CURRENT_GUID";
bool IsCurrentConstant(std::string_view Text, std::string_view Constant);
// A new random GUID in its text form with braces (38 characters).
std::string NewGuidText();

// Day number of a calendar date of years 1 to 9999; 0 when the date is invalid.
int32_t EncodeDayNumber(int Year, int Month, int Day);
// Calendar date of a day number; false outside years 1 to 9999.
bool DecodeDayNumber(int32_t DayNumber, int& Year, int& Month, int& Day);

// year "-" month "-" day, each decimal.
bool ParseDateText(std::string_view Text, int32_t& DayNumber);
// hours ":" minutes [":" seconds ["." milliseconds]], with an optional "AM" or
// "PM" anywhere (letter case ignored): milliseconds since midnight.
bool ParseTimeText(std::string_view Text, int32_t& Milliseconds);
// A date, a blank and a time; a text with ":" but no blank is a time (of day
// 30 December 1899), any other text a date at midnight. Milliseconds since
// 1 January 0001 as stored in time stamp fields.
bool ParseTimeStampText(std::string_view Text, double& Milliseconds);
// A decimal integer within Min … Max, with an optional sign.
bool ParseIntegerText(std::string_view Text, int64_t Min, int64_t Max, int64_t& Value);
// A finite number with "." as decimal separator and an optional exponent.
bool ParseFloatText(std::string_view Text, double& Value);
// "TRUE" or "FALSE", letter case ignored.
bool ParseBooleanText(std::string_view Text, bool& Value);

// Whether a `Default`, `Minimum` or `Maximum` text is acceptable for the
// field: empty, or a value of its type (a BLOB field takes none; string,
// bytes and variable-bytes fields any text; dates also "CURRENT_DATE", times
// "CURRENT_TIME", time stamps "CURRENT_TIMESTAMP", "CURRENT_DATE" or
// "CURRENT_TIME").
bool IsValidFieldValueText(const TLarderFieldDefinition& Definition, std::string_view Text);

// The clock reading that resolves the CURRENT_ constants.
struct TLarderClockReading {
    int32_t DayNumber = 0;
    int32_t Milliseconds = 0;
};

// Converts a value text to the field's `DataSize` value bytes (string text is
// copied raw, zero-terminated; storing it applies trimming and case). The
// CURRENT_ constants of dates and times need Now; "CURRENT_GUID" is left to
// the caller. False when the text is no value of the type or the field is a
// BLOB field.
bool FieldValueFromText(const TLarderFieldDefinition& Definition, std::string_view Text, uint8_t* Value,
                        const TLarderClockReading* Now = nullptr);

} // namespace larder
