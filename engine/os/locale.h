// A locale the engine offers: identifier, names and its character map; and
// the record of a locale's formatting conventions.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace larder {

class TLarderEngineManager;

// Position → byte value: the 256 byte values in ascending collation order,
// the control bytes 0..31 first in their own order.
using TLarderLocaleCharMap = std::array<uint8_t, 256>;

inline constexpr uint32_t AnsiStandardLocaleID = 0;
inline constexpr const char* AnsiStandardLocaleName = "ANSI Standard";
inline constexpr const char* AnsiStandardLocaleShortName = "ANSI";
// German with the phone-book sort order (sort 1 in bits 16..19 of 0x0407).
inline constexpr uint32_t GermanLocaleID = 0x0407;
inline constexpr uint32_t GermanPhoneBookLocaleID = 0x10407;
inline constexpr const char* GermanPhoneBookLocaleName = "German (German Phone Book)";
inline constexpr const char* GermanPhoneBookLocaleShortName = "DEP";

class TLarderLocale {
public:
    TLarderLocale(TLarderEngineManager& Owner, uint32_t ID, std::string Name, std::string ShortName);
    TLarderLocale(const TLarderLocale&) = delete;
    TLarderLocale& operator=(const TLarderLocale&) = delete;

    // Built on the first request; a request racing it waits for the whole map.
    const TLarderLocaleCharMap& GetCharMap();
    bool CharMapBuilt() const { return FCharMapBuilt.load(std::memory_order_acquire); }

    TLarderEngineManager& FEngineManager;
    const uint32_t FID;
    const std::string FName;
    const std::string FShortName;

private:
    void BuildCharMap();

    TLarderLocaleCharMap FCharMap{};
    std::once_flag FCharMapOnce;
    std::atomic<bool> FCharMapBuilt{false};
};

// A locale's formatting conventions. Texts are 8-bit.
struct TLarderLocaleSettings {
    std::string CurrencyString;
    uint32_t CurrencyFormat = 0;
    uint32_t NegCurrFormat = 0;
    char ThousandSeparator = 0;
    char DecimalSeparator = 0;
    uint32_t CurrencyDecimals = 0;
    char DateSeparator = 0;
    std::string ShortDateFormat;
    std::string LongDateFormat;
    char TimeSeparator = 0;
    std::string TimeAMString;
    std::string TimePMString;
    std::string ShortTimeFormat;
    std::string LongTimeFormat;
    std::array<std::string, 12> ShortMonthNames; // January first
    std::array<std::string, 12> LongMonthNames;
    std::array<std::string, 7> ShortDayNames; // Sunday first
    std::array<std::string, 7> LongDayNames;

    bool operator==(const TLarderLocaleSettings&) const = default;
};

} // namespace larder
