// Support routines of the utility: the dialogs, the platform flags they
// choose by, and decimal rounding with its small helpers.
#pragma once

#include <QString>
#include <cstdint>

namespace quor {

// --- Platform flags, set once at start-up from the packed version value ---

// The running platform's version: major number in bits 0-7, minor in bits
// 8-15, top bit clear.
uint32_t PlatformVersion();
// The packed value for a kernel release text such as "6.1.0-18-amd64".
uint32_t PackPlatformVersion(const QString& Release);
bool VersionIsMinorVersion95(uint32_t Version);
bool VersionIsNTFamily(uint32_t Version);

// Read by the dialogs only; tests may change them to reach the other form.
extern bool IsMinorVersion95;
extern bool IsNTFamily;

// --- Dialogs ---

inline constexpr int MessageBoxCaptionLimit = 100;
inline constexpr int MessageBoxTextLimit = 200;

// The platform's message box owned by the application window; the caption and
// text are cut at their buffer limits. Answers the box's ID* result.
int MessageBoxDialog(const QString& Caption, const QString& Text, uint32_t Flags);
// A Yes/No question; true only for Yes.
bool ConfirmDialog(const QString& Message);
// An information note with one OK button.
void InformationDialog(const QString& Message);

// The text as a fixed buffer of Limit characters holds it: up to the first
// NUL, and at most Limit characters (never half a surrogate pair).
QString CutToBuffer(const QString& Text, int Limit);

// --- Rounding ---

// The regional number format the rounding formats and parses with.
struct TFormatSettings {
    QString DecimalSeparator = QStringLiteral(".");
};

// The process's settings, taken once from the user's locale in the
// environment (LC_ALL, else LC_NUMERIC, else LANG).
const TFormatSettings& FormatSettings();
// The settings of the locale the environment names now.
TFormatSettings FormatSettingsFromEnvironment();
// The settings of a named locale such as "de_DE.UTF-8" or "C".
TFormatSettings FormatSettingsForLocale(const QString& LocaleName);

// General format with at most Precision significant digits: fixed notation
// for values from 0.00001 up to Precision digits before the separator,
// otherwise scientific ("1.5E20", "1E-7"); no trailing zeros.
QString FloatToStrGeneral(long double Value, int Precision, const TFormatSettings& Settings);

// Rounds half away from zero to Digits decimal places, treating a value whose
// 15-digit text ends in 5 just past the last kept digit as the half it shows.
long double RoundDecimal(long double X, unsigned Digits);
long double RoundDecimal(long double X, unsigned Digits, const TFormatSettings& Settings);

// The last N characters of Text, or all of it when it is no longer.
QString RightText(const QString& Text, int N);
// Base multiplied by itself Count times (low 16 bits of Count), from 1, in
// wrapping 32-bit arithmetic.
int32_t IntegerPower(int32_t Base, int32_t Count);
int32_t PowerOfTen(int32_t Count);
// True when Value lies strictly between -1E-8 and +1E-8.
bool IsNearZero(long double Value);

} // namespace quor
