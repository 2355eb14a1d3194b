// The engine manager's locale table, character maps and formatting conventions.
#include <algorithm>
#include <cstdlib>

#include "engine/library/names.h"
#include "engine/managers/engine_manager.h"
#include "engine/os/locale_services.h"

namespace larder {

namespace {

// Builds the engine's list of locales from those the platform reports and answers lookups by name
// or identifier with linear scans over it. PopulateLocales puts "ANSI Standard" first, and
// GetLocaleCharMap relies on that place for its fallback. GetDefaultLocaleSettings does not need
// the list: it uses fixed values for "ANSI Standard" and otherwise asks the platform item by item,
// with a fallback for each, so the constructor can call it before Initialize.
const TLarderLocaleCharMap& IdentityCharMap() {
    // Built once on first use and kept for the rest of the process, so the returned reference
    // stays valid without an initialised engine.
    static const TLarderLocaleCharMap Map = [] {
        TLarderLocaleCharMap M{};
        // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
        for (int I = 0; I < 256; ++I) M[I] = static_cast<uint8_t>(I);
        return M;
    }();
    return Map;
}

// These names serve twice: as the fixed names of "ANSI Standard" and as fallbacks where the
// platform has none for a locale.
const char* const EnglishShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const EnglishLongMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};
const char* const EnglishShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const EnglishLongDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Asks the platform nothing, so these conventions are the same on every machine.
TLarderLocaleSettings AnsiStandardSettings() {
    TLarderLocaleSettings S;
    S.CurrencyString = "";
    S.CurrencyFormat = 0;
    S.NegCurrFormat = 0;
    S.ThousandSeparator = ',';
    S.DecimalSeparator = '.';
    S.CurrencyDecimals = 2;
    S.DateSeparator = '-';
    S.ShortDateFormat = "yyyy-mm-dd";
    S.LongDateFormat = "dddd, mmmm dd, yyyy";
    S.TimeSeparator = ':';
    S.TimeAMString = "AM";
    S.TimePMString = "PM";
    S.ShortTimeFormat = "hh:mm";
    S.LongTimeFormat = "hh:mm:ss";
    for (int I = 0; I < 12; ++I) {
        S.ShortMonthNames[I] = EnglishShortMonths[I];
        S.LongMonthNames[I] = EnglishLongMonths[I];
    }
    for (int I = 0; I < 7; ++I) {
        S.ShortDayNames[I] = EnglishShortDays[I];
        S.LongDayNames[I] = EnglishLongDays[I];
    }
    return S;
}

// An empty answer counts as no answer and gives the fallback. Index is used for month and day
// names only and stays 0 for the other items.
std::string InfoText(uint32_t LocaleID, os::TLocaleInfoItem Item, const char* Fallback, int Index = 0) {
    std::string Value;
    if (os::GetLocaleInfo(LocaleID, Item, Value, Index) && !Value.empty())
        return Value;
    return Fallback;
}

char InfoChar(uint32_t LocaleID, os::TLocaleInfoItem Item, char Fallback) {
    std::string Value;
    if (os::GetLocaleInfo(LocaleID, Item, Value) && !Value.empty())
        return Value[0];
    return Fallback;
}

uint32_t InfoNumber(uint32_t LocaleID, os::TLocaleInfoItem Item, uint32_t Fallback) {
    std::string Value;
    // The empty text is caught here because strtoul would read it as 0 with End at the terminator,
    // which the test below would accept as a number.
    if (!os::GetLocaleInfo(LocaleID, Item, Value) || Value.empty())
        return Fallback;
    char* End = nullptr;
    unsigned long N = std::strtoul(Value.c_str(), &End, 10);
    // The whole text has to be a number: "2" gives 2, while "2;0" stops at the semicolon and gives
    // the fallback.
    return (End && *End == 0) ? static_cast<uint32_t>(N) : Fallback;
}

} // namespace

// Collects and sorts the platform's locales in Found before it fills the list, so that "ANSI
// Standard" can be put in front. The old entries are destroyed first, so no pointer or reference
// to them may be kept across a second Initialize.
void TLarderEngineManager::PopulateLocales() {
    FLocaleList.clear();
    std::vector<std::unique_ptr<TLarderLocale>> Found;
    for (uint32_t ID : os::EnumSystemLocales()) {
        std::string ShortName, Name;
        // A locale without a short name or a full name is left out, since it could be neither
        // listed nor looked up properly.
        if (!os::GetLocaleInfo(ID, os::liAbbrevLanguage, ShortName) || ShortName.empty())
            continue;
        if (!os::GetLocaleInfo(ID, os::liLanguage, Name) || Name.empty())
            continue;
        // A name is a locale constant and must lead to one identifier.
        if (std::any_of(Found.begin(), Found.end(), [&](const auto& L) { return SameName(L->FName, Name); }))
            continue;
        Found.push_back(std::make_unique<TLarderLocale>(*this, ID, Name, ShortName));
        // The phone-book variant is not taken from the enumeration; it is added only when the
        // German locale itself was accepted.
        if (ID == GermanLocaleID)
            Found.push_back(std::make_unique<TLarderLocale>(*this, GermanPhoneBookLocaleID, GermanPhoneBookLocaleName,
                                                            GermanPhoneBookLocaleShortName));
    }
    const os::TLocaleCollator& Collator = os::LocaleCollator(0, os::ckFull);
    // Names that collate as equal keep the order in which the platform listed them.
    std::stable_sort(Found.begin(), Found.end(),
                     [&](const auto& A, const auto& B) { return os::CompareString(Collator, A->FName, B->FName) < 0; });
    // Added after the sort so that it stays at the front. Sorted with the rest it would land by
    // its name, and an unknown identifier would get the map of another locale.
    FLocaleList.push_back(std::make_unique<TLarderLocale>(*this, AnsiStandardLocaleID, AnsiStandardLocaleName,
                                                          AnsiStandardLocaleShortName));
    for (auto& L : Found) FLocaleList.push_back(std::move(L));
}

bool TLarderEngineManager::IsValidLocaleConstant(std::string_view LocaleConstant) const {
    return std::any_of(FLocaleList.begin(), FLocaleList.end(),
                       [&](const auto& L) { return SameName(L->FName, LocaleConstant); });
}

// An unknown name gives 0; IsValidLocaleConstant tells whether a name is known without relying on
// that number.
uint32_t TLarderEngineManager::ConvertLocaleConstantToID(std::string_view LocaleConstant) const {
    for (const auto& L : FLocaleList)
        if (SameName(L->FName, LocaleConstant))
            return L->FID;
    return 0;
}

std::string TLarderEngineManager::ConvertIDToLocaleConstant(uint32_t LocaleID) const {
    for (const auto& L : FLocaleList)
        if (L->FID == LocaleID)
            return L->FName;
    return {};
}

// The map comes from a locale the list owns, so the reference should not be kept past Initialize
// or Reset.
const TLarderLocaleCharMap& TLarderEngineManager::GetLocaleCharMap(uint32_t LocaleID) {
    for (const auto& L : FLocaleList)
        if (L->FID == LocaleID)
            return L->GetCharMap();
    // Without a list (the engine is not initialised) the identity map of
    // "ANSI Standard" still serves.
    if (FLocaleList.empty())
        return IdentityCharMap();
    return FLocaleList.front()->GetCharMap();
}

void TLarderEngineManager::GetLocaleNames(std::vector<TLarderLocaleName>& List) const {
    List.clear();
    for (const auto& L : FLocaleList) List.push_back({L->FName, L->FID});
}

void TLarderEngineManager::GetDefaultLocaleSettings(uint32_t LocaleID, TLarderLocaleSettings& S) const {
    if (LocaleID == AnsiStandardLocaleID) {
        S = AnsiStandardSettings();
        return;
    }
    S.CurrencyString = InfoText(LocaleID, os::liCurrency, "$");
    S.CurrencyFormat = InfoNumber(LocaleID, os::liCurrencyFormat, 0);
    S.NegCurrFormat = InfoNumber(LocaleID, os::liNegCurrencyFormat, 0);
    S.ThousandSeparator = InfoChar(LocaleID, os::liThousand, ',');
    S.DecimalSeparator = InfoChar(LocaleID, os::liDecimal, '.');
    S.CurrencyDecimals = InfoNumber(LocaleID, os::liCurrencyDigits, 0);
    S.DateSeparator = InfoChar(LocaleID, os::liDateSeparator, '/');
    S.ShortDateFormat = InfoText(LocaleID, os::liShortDate, "M/d/yyyy");
    S.LongDateFormat = InfoText(LocaleID, os::liLongDate, "dddd, MMMM dd, yyyy");
    S.TimeSeparator = InfoChar(LocaleID, os::liTimeSeparator, ':');
    S.TimeAMString = InfoText(LocaleID, os::liAMString, "AM");
    S.TimePMString = InfoText(LocaleID, os::liPMString, "PM");
    for (int I = 0; I < 12; ++I) {
        // The platform counts months from 1, so January, at I = 0, is asked for with index 1.
        S.ShortMonthNames[I] = InfoText(LocaleID, os::liAbbrevMonthName, EnglishShortMonths[I], I + 1);
        S.LongMonthNames[I] = InfoText(LocaleID, os::liMonthName, EnglishLongMonths[I], I + 1);
    }
    // Sunday first: the platform's day 7, then days 1 .. 6.
    for (int I = 0; I < 7; ++I) {
        int Day = I == 0 ? 7 : I;
        S.ShortDayNames[I] = InfoText(LocaleID, os::liAbbrevDayName, EnglishShortDays[I], Day);
        S.LongDayNames[I] = InfoText(LocaleID, os::liDayName, EnglishLongDays[I], Day);
    }
    // The time formats are put together here from two flags. A leading zero without the 24-hour
    // flag gives "hh:mm AMPM", and the 24-hour flag without a leading zero gives "h:mm". The colon
    // in them is fixed, whatever TimeSeparator holds.
    std::string Hour = InfoNumber(LocaleID, os::liTimeLeadingZero, 0) != 0 ? "hh" : "h";
    std::string Suffix = InfoNumber(LocaleID, os::liTime24, 0) != 0 ? "" : " AMPM";
    S.ShortTimeFormat = Hour + ":mm" + Suffix;
    S.LongTimeFormat = Hour + ":mm:ss" + Suffix;
}

} // namespace larder
