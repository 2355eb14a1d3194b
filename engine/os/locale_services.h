// Locales and 8-bit text: the machine's code page, the locales the system
// offers, their collation, upper-casing and formatting conventions.
// Locale 0 is the engine's own locale; here it stands for the root locale.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace larder::os {

// --- The code page ---

// The converter name of the code page that 8-bit text inside the engine uses:
// LARDER_CODEPAGE when set to a name the converters know, else windows-1252.
const std::string& CodePageName();
// Code-page bytes to UTF-8. windows-1252's five unassigned bytes (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) become the controls U+0081 and so on, which convert back
// to the same bytes; a byte another code page has no character for becomes
// U+FFFD.
std::string CodePageToUTF8(std::string_view Bytes);
// UTF-8 to code-page bytes; false (and Out unspecified) when the text is not
// valid UTF-8 or holds a character the code page cannot represent.
bool UTF8ToCodePage(std::string_view UTF8, std::string& Out);

// Code-page text that comes in pieces (a large memo read piece by piece) to
// UTF-8: a character whose bytes are cut between two pieces is converted
// whole, with the piece that completes it.
class TCodePageStream {
public:
    // The converter of the given name; empty: the machine's code page.
    explicit TCodePageStream(const std::string& ConverterName = std::string());
    ~TCodePageStream();
    TCodePageStream(const TCodePageStream&) = delete;
    TCodePageStream& operator=(const TCodePageStream&) = delete;

    // The UTF-8 of every character the bytes so far complete. Last ends the
    // text: bytes of a character still cut off there become the converter's
    // substitute character.
    std::string Convert(std::string_view Bytes, bool Last);

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// --- Locales ---

// The identifiers of the locales the system supports (no alternate sort
// orders, no language-neutral identifiers), each valid in IsValidLocale.
std::vector<uint32_t> EnumSystemLocales();
// True for 0 and for an identifier that maps to a locale with collation data.
bool IsValidLocale(uint32_t LocaleID);

// The locale information items the engine reads.
enum TLocaleInfoItem : uint8_t {
    liLanguage,          // English display name of the locale
    liAbbrevLanguage,    // three-letter abbreviation
    liCurrency,          // currency symbol
    liCurrencyFormat,    // positive currency format 0..3, as digits
    liNegCurrencyFormat, // negative currency format 0..15, as digits
    liThousand,          // thousands separator
    liDecimal,           // decimal separator
    liCurrencyDigits,    // fraction digits of currency amounts, as digits
    liDateSeparator,
    liShortDate, // date pattern in the engine's format letters (d, M, y)
    liLongDate,
    liTimeSeparator,
    liAMString,
    liPMString,
    liTimeLeadingZero, // "1" when hours have a leading zero, else "0"
    liTime24,          // "1" for a 24-hour clock, else "0"
    liAbbrevMonthName, // Index 1..12, January first
    liMonthName,
    liAbbrevDayName, // Index 1..7, Monday first (7 is Sunday)
    liDayName,
};

// One item of a locale's information, in the code page, ignoring any user
// overrides; false when the platform has nothing for it.
bool GetLocaleInfo(uint32_t LocaleID, TLocaleInfoItem Item, std::string& Value, int Index = 0);

// --- Collation ---

enum TCollationKind : uint8_t {
    ckKey,             // accents ignored, letter case significant (keys, char maps)
    ckCaseInsensitive, // accents and letter case ignored (filters)
    ckFull,            // every difference counts (sorting names for display)
};

// A ready collator of one locale and kind; made once per process and kept, so
// callers on hot paths may hold the pointer.
class TLocaleCollator;
const TLocaleCollator& LocaleCollator(uint32_t LocaleID, TCollationKind Kind);

// Compares two code-page strings: negative, 0 or positive. Punctuation counts.
int CompareString(const TLocaleCollator& Collator, std::string_view A, std::string_view B);
int CompareString(uint32_t LocaleID, TCollationKind Kind, std::string_view A, std::string_view B);

// --- Upper-casing ---

// Upper-cases code-page text in place, character by character, keeping its
// length: a character whose upper case has no single form in the code page
// stays as it is (so ß stays ß). Locale 0 uses the root locale's rules.
void UpperCase(uint32_t LocaleID, std::string& Text);
void UpperCase(uint32_t LocaleID, char* Text, size_t Length);
// The same with the root locale's rules.
void CharUpper(std::string& Text);
// Lower-casing by the same rules (stored text of lower-case fields).
void LowerCase(uint32_t LocaleID, std::string& Text);
void LowerCase(uint32_t LocaleID, char* Text, size_t Length);

} // namespace larder::os
