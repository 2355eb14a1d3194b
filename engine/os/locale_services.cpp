// Locales, collation, upper-casing and code-page conversion on ICU.
#include "engine/os/locale_services.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace larder::os {

namespace {

// Used when LARDER_CODEPAGE is unset, empty or names a converter ICU cannot open.
constexpr const char* DefaultCodePage = "windows-1252";
// The Unicode replacement character. In the byte table it marks a byte without a single UTF-16
// unit of its own, and the UTF-8 conversions put it in place of unpaired surrogates.
constexpr UChar NoCharacter = 0xFFFD;

// --- Code page -------------------------------------------------------------

struct TConverterCloser {
    void operator()(UConverter* C) const { ucnv_close(C); }
};
using TConverterPtr = std::unique_ptr<UConverter, TConverterCloser>;

// SingleByte picks the path taken by conversion, comparison and casing: when true, each byte is
// looked up in ToUnicode on its own; when false, the table stays zeroed and the work goes through
// an ICU converter.
struct TCodePage {
    std::string Name;
    bool SingleByte = false;
    std::array<UChar, 256> ToUnicode{}; // single-byte code pages only
};

// Gives null when ICU cannot open the name, so callers test the pointer and need no status.
TConverterPtr OpenConverter(const char* Name) {
    UErrorCode Status = U_ZERO_ERROR;
    TConverterPtr C(ucnv_open(Name, &Status));
    if (U_FAILURE(Status))
        C.reset();
    return C;
}

const TCodePage& CodePage() {
    // Built once, on first use, and shared by all threads. The environment is read at that moment,
    // so a later change of LARDER_CODEPAGE has no effect on a running process.
    static const TCodePage Page = [] {
        TCodePage P;
        const char* Env = std::getenv("LARDER_CODEPAGE");
        TConverterPtr C;
        if (Env && *Env)
            C = OpenConverter(Env);
        if (C) {
            P.Name = Env;
        } else {
            P.Name = DefaultCodePage;
            C = OpenConverter(DefaultCodePage);
        }
        P.SingleByte = C && ucnv_getMaxCharSize(C.get()) == 1;
        if (P.SingleByte) {
            for (int B = 0; B < 256; ++B) {
                char Byte = static_cast<char>(B);
                UChar U[4];
                UErrorCode Status = U_ZERO_ERROR;
                int32_t N = ucnv_toUChars(C.get(), U, 4, &Byte, 1, &Status);
                // A byte that fails, or that yields more than one unit, becomes NoCharacter. That
                // keeps the table at one unit per byte, which lets ToUnicode and CompareString
                // take the byte count as the text length.
                P.ToUnicode[B] = (U_SUCCESS(Status) && N == 1) ? U[0] : NoCharacter;
            }
        }
        return P;
    }();
    return Page;
}

// Converters are not thread-safe; each thread keeps its own pair.
UConverter* ThreadConverter(bool Strict) {
    thread_local TConverterPtr Lenient, Exact;
    TConverterPtr& Slot = Strict ? Exact : Lenient;
    if (!Slot) {
        Slot = OpenConverter(CodePage().Name.c_str());
        if (!Slot)
            return nullptr;
        UErrorCode Status = U_ZERO_ERROR;
        if (Strict) {
            // Stops at the first character or byte sequence that cannot be converted, which turns
            // it into a failure status. Without the callbacks ICU would put a substitute in its
            // place and report success.
            ucnv_setFromUCallBack(Slot.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &Status);
            Status = U_ZERO_ERROR;
            ucnv_setToUCallBack(Slot.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &Status);
        } else {
            ucnv_setSubstChars(Slot.get(), "?", 1, &Status);
        }
    }
    // Drops whatever state an earlier conversion left behind, such as half a character after a
    // failure.
    ucnv_reset(Slot.get());
    return Slot.get();
}

// Code-page bytes to UTF-16.
std::u16string ToUnicode(std::string_view Bytes) {
    const TCodePage& P = CodePage();
    std::u16string Result;
    // One unit per byte, zero bytes included, so the result has the length of the input.
    if (P.SingleByte) {
        Result.resize(Bytes.size());
        for (size_t I = 0; I < Bytes.size(); ++I) Result[I] = P.ToUnicode[static_cast<uint8_t>(Bytes[I])];
        return Result;
    }
    UConverter* C = ThreadConverter(false);
    if (!C || Bytes.empty())
        return Result;
    // Two units for each byte plus spare room; if ICU still fails, the result is empty.
    Result.resize(Bytes.size() * 2 + 2);
    UErrorCode Status = U_ZERO_ERROR;
    int32_t N = ucnv_toUChars(C, reinterpret_cast<UChar*>(Result.data()), static_cast<int32_t>(Result.size()),
                              Bytes.data(), static_cast<int32_t>(Bytes.size()), &Status);
    Result.resize(U_SUCCESS(Status) ? static_cast<size_t>(N) : 0);
    return Result;
}

// UTF-16 to code-page bytes. Strict: false when a character has no form in
// the code page. Lenient: such characters become '?'.
bool FromUnicode(const UChar* Text, int32_t Length, std::string& Out, bool Strict) {
    Out.clear();
    UConverter* C = ThreadConverter(Strict);
    // Tested before the length, so without a converter even an empty text returns false.
    if (!C)
        return false;
    if (Length == 0)
        return true;
    // Room for the longest form of every UTF-16 unit plus 8 bytes. A text that still did not fit
    // would end as an overflow failure, hence as false with Out empty, not as a cut text.
    Out.resize(static_cast<size_t>(Length) * ucnv_getMaxCharSize(C) + 8);
    UErrorCode Status = U_ZERO_ERROR;
    int32_t N = ucnv_fromUChars(C, Out.data(), static_cast<int32_t>(Out.size()), Text, Length, &Status);
    if (U_FAILURE(Status)) {
        Out.clear();
        return false;
    }
    Out.resize(static_cast<size_t>(N));
    return true;
}

bool FromUnicode(const std::u16string& Text, std::string& Out, bool Strict) {
    return FromUnicode(reinterpret_cast<const UChar*>(Text.data()), static_cast<int32_t>(Text.size()), Out, Strict);
}

// Display texts: characters the code page cannot hold lose their accents
// first (Māori → Maori), and only what still does not fit becomes '?'.
std::string DisplayText(const std::u16string& Text) {
    std::string Out;
    // The common case: the whole text fits and is returned unchanged, and the slower walk below is
    // not needed.
    if (FromUnicode(Text, Out, true))
        return Out;
    UErrorCode Status = U_ZERO_ERROR;
    const UNormalizer2* NFD = unorm2_getNFDInstance(&Status);
    std::u16string Stripped;
    for (char16_t Ch : Text) {
        std::string Probe;
        UChar U = Ch;
        // Units that already fit are kept as they are, accents included. Half of a surrogate pair
        // cannot be decomposed by itself, and without the normalizer nothing can, so these are
        // kept too and left to the lenient conversion at the end.
        if (FromUnicode(&U, 1, Probe, true) || U16_IS_SURROGATE(Ch) || U_FAILURE(Status)) {
            Stripped += Ch;
            continue;
        }
        UChar Decomposed[8];
        UErrorCode S = U_ZERO_ERROR;
        // The ā of Māori (U+0101) becomes a followed by the combining macron U+0304. The loop
        // below drops the mark and keeps the a.
        int32_t N = unorm2_normalize(NFD, &U, 1, Decomposed, 8, &S);
        if (U_FAILURE(S))
            N = 0;
        bool Any = false;
        for (int32_t I = 0; I < N; ++I)
            if (u_charType(Decomposed[I]) != U_NON_SPACING_MARK) {
                Stripped += static_cast<char16_t>(Decomposed[I]);
                Any = true;
            }
        // Nothing but marks came out, or the decomposition failed: the original stays, so that it
        // shows as '?' and does not vanish.
        if (!Any)
            Stripped += Ch;
    }
    FromUnicode(Stripped, Out, false);
    return Out;
}

// --- Locales ---------------------------------------------------------------

std::string IcuLocaleName(uint32_t LocaleID) {
    if (LocaleID == 0)
        return {};
    char Name[ULOC_FULLNAME_CAPACITY];
    UErrorCode Status = U_ZERO_ERROR;
    int32_t N = uloc_getLocaleForLCID(LocaleID, Name, sizeof(Name), &Status);
    // A length equal to the buffer size means the name came without its terminating zero, so it is
    // refused as well.
    if (U_FAILURE(Status) || N <= 0 || N >= static_cast<int32_t>(sizeof(Name)))
        return {};
    return std::string(Name, static_cast<size_t>(N));
}

// The locale with the Gregorian calendar, so that month and day names and
// date patterns are those of the calendar the engine stores.
std::string GregorianLocale(const std::string& Locale) {
    char Name[ULOC_FULLNAME_CAPACITY];
    // ICU edits the name in place, hence the copy into a buffer of full size. For example th_TH
    // becomes th_TH@calendar=gregorian; if the keyword cannot be set, the locale is returned as it
    // came.
    std::snprintf(Name, sizeof(Name), "%s", Locale.c_str());
    UErrorCode Status = U_ZERO_ERROR;
    uloc_setKeywordValue("calendar", "gregorian", Name, sizeof(Name), &Status);
    return U_SUCCESS(Status) ? std::string(Name) : Locale;
}

struct TCollatorCloser {
    void operator()(UCollator* C) const { ucol_close(C); }
};
using TCollatorPtr = std::unique_ptr<UCollator, TCollatorCloser>;

// Opening a collator is not proof enough, because ICU also answers unknown locales with its root
// rules. The locale counts as valid only when the collator reports something other than root as
// the locale it was found under.
bool ComputeValidLocale(uint32_t LocaleID) {
    if (LocaleID == 0)
        return true;
    std::string Locale = IcuLocaleName(LocaleID);
    if (Locale.empty())
        return false;
    UErrorCode Status = U_ZERO_ERROR;
    TCollatorPtr C(ucol_open(Locale.c_str(), &Status));
    if (U_FAILURE(Status) || !C)
        return false;
    const char* Valid = ucol_getLocaleByType(C.get(), ULOC_VALID_LOCALE, &Status);
    return U_SUCCESS(Status) && Valid && *Valid && std::strcmp(Valid, "root") != 0;
}

// Caches that live for the whole process; never destroyed, so that objects
// released at exit may still compare and upper-case.
struct TLocaleCaches {
    // Guards the four maps. Entries are added but not replaced or removed, and tables and
    // collators sit behind pointers, so a reference given out by LocaleCollator or CaseTable stays
    // good after the lock is released.
    std::shared_mutex Section;
    std::map<uint32_t, bool> Valid;
    std::map<uint64_t, std::unique_ptr<TLocaleCollator>> Collators;
    std::map<uint32_t, std::unique_ptr<std::array<uint8_t, 256>>> UpperTables;
    std::map<uint32_t, std::unique_ptr<std::array<uint8_t, 256>>> LowerTables;
};

TLocaleCaches& Caches() {
    static TLocaleCaches* Instance = new TLocaleCaches();
    return *Instance;
}

// --- Pattern conversion ------------------------------------------------------

bool IsPatternLetter(char16_t C) { return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z'); }

// ICU date pattern → the engine's date format letters (d, dd, ddd, dddd, M …
// MMMM, yyyy, g). Years are written with four digits, also where the
// locale's short form has two, so that dates stay unambiguous.
std::u16string ConvertDatePattern(const std::u16string& P) {
    std::u16string R;
    size_t I = 0;
    while (I < P.size()) {
        char16_t C = P[I];
        if (C == u'\'') {
            size_t J = I + 1;
            // Two quotes outside a quoted text stand for one apostrophe and are passed on doubled.
            if (J < P.size() && P[J] == u'\'') {
                R += u"''";
                I = J + 1;
                continue;
            }
            std::u16string Literal;
            while (J < P.size()) {
                if (P[J] == u'\'') {
                    if (J + 1 < P.size() && P[J + 1] == u'\'') {
                        Literal += u'\'';
                        J += 2;
                        continue;
                    }
                    break;
                }
                Literal += P[J++];
            }
            R += u'\'' + Literal + u'\'';
            I = J + 1;
            continue;
        }
        if (!IsPatternLetter(C)) {
            // Invisible marks, such as those for text direction, are left out: one without a form
            // in the code page would make the strict conversion reject the whole pattern.
            if (u_charType(C) != U_FORMAT_CHAR)
                R += C;
            ++I;
            continue;
        }
        // The run length is the width of the field: M, MM, MMM and MMMM are four different forms
        // of the month.
        size_t Run = 1;
        while (I + Run < P.size() && P[I + Run] == C) ++Run;
        switch (C) {
        case u'y':
        case u'Y':
        case u'u': R += u"yyyy"; break;
        case u'M':
        case u'L': R += Run == 1 ? u"M" : Run == 2 ? u"MM" : Run == 3 ? u"MMM" : u"MMMM"; break;
        case u'd': R += Run == 1 ? u"d" : u"dd"; break;
        case u'E':
        case u'c':
        // Weekday fields of one to three letters all give the short name; four or more give the
        // long one.
        case u'e': R += Run >= 4 ? u"dddd" : u"ddd"; break;
        case u'G': R += u"g"; break;
        default: break; // fields the engine's formats do not know
        }
        I += Run;
    }
    // Separators around dropped fields must not dangle.
    while (!R.empty() && (R.back() == u' ' || R.back() == u',')) R.pop_back();
    while (!R.empty() && (R.front() == u' ' || R.front() == u',')) R.erase(R.begin());
    return R;
}

// The separator text that follows the first field of a pattern.
std::u16string SeparatorAfterField(const std::u16string& P, const std::u16string& FieldLetters) {
    // Finds the first of the given fields, skips its letters and collects what stands before the
    // next letter or quote: "HH:mm" gives ":". A pattern without such a field gives an empty text.
    size_t I = P.find_first_of(FieldLetters);
    if (I == std::u16string::npos)
        return {};
    while (I < P.size() && IsPatternLetter(P[I])) ++I;
    std::u16string Sep;
    while (I < P.size() && !IsPatternLetter(P[I]) && P[I] != u'\'') {
        if (u_charType(P[I]) != U_FORMAT_CHAR)
            Sep += P[I];
        ++I;
    }
    // "d. M. y" separates with ". ": the visible mark is what counts.
    while (Sep.size() > 1 && u_isUWhiteSpace(Sep.back())) Sep.pop_back();
    // The trimming keeps at least one character, so a separator that is nothing but a space is
    // still reported, and SeparatorText then decides its form.
    return Sep;
}

// A separator character in the code page; spaces become a no-break space
// where the code page has one, else a plain space.
bool SeparatorText(const std::u16string& Sep, std::string& Out) {
    if (Sep.empty())
        return false;
    // Just the first character counts; the rest of a longer separator is ignored.
    UChar C = Sep[0];
    if (u_charType(C) == U_SPACE_SEPARATOR) {
        UChar NoBreak = 0x00A0;
        // A narrow no-break space (U+202F), which windows-1252 lacks, ends as the byte 0xA0 this
        // way. In a multi-byte code page the no-break space may take two bytes; the size test then
        // leads to the plain space.
        if (FromUnicode(&NoBreak, 1, Out, true) && Out.size() == 1)
            return true;
        Out.assign(1, ' ');
        return true;
    }
    return FromUnicode(&C, 1, Out, true) && !Out.empty();
}

std::u16string Symbol(UNumberFormat* F, UNumberFormatSymbol S) {
    UChar Buffer[64];
    UErrorCode Status = U_ZERO_ERROR;
    int32_t N = unum_getSymbol(F, S, Buffer, 64, &Status);
    // A symbol longer than the buffer is treated as missing, not cut.
    if (U_FAILURE(Status) || N <= 0 || N > 64)
        return {};
    return std::u16string(reinterpret_cast<char16_t*>(Buffer), static_cast<size_t>(N));
}

std::u16string NumberPattern(UNumberFormat* F) {
    UChar Buffer[256];
    UErrorCode Status = U_ZERO_ERROR;
    // The pattern is asked for in its unlocalized form, so digits and separators are the standard
    // pattern characters CurrencyShape looks for, whatever the locale prints.
    int32_t N = unum_toPattern(F, false, Buffer, 256, &Status);
    if (U_FAILURE(Status) || N <= 0 || N > 256)
        return {};
    return std::u16string(reinterpret_cast<char16_t*>(Buffer), static_cast<size_t>(N));
}

std::u16string DatePattern(UDateFormat* F) {
    UChar Buffer[256];
    UErrorCode Status = U_ZERO_ERROR;
    // Unlocalized here too: ConvertDatePattern and the searches for fields rely on the standard
    // pattern letters.
    int32_t N = udat_toPattern(F, false, Buffer, 256, &Status);
    if (U_FAILURE(Status) || N <= 0 || N > 256)
        return {};
    return std::u16string(reinterpret_cast<char16_t*>(Buffer), static_cast<size_t>(N));
}

// A currency pattern reduced to its shape: '$' the symbol, 'n' the number,
// '-' the sign, ' ' a space, '(' and ')' brackets.
std::string CurrencyShape(const std::u16string& P) {
    // "¤#,##0.00" is reduced to "$n" and "#,##0.00 ¤" to "n $". The result is compared whole with
    // the lists of forms below, so one stray token would make it match none of them.
    std::string Shape;
    bool InNumber = false;
    for (char16_t C : P) {
        char Token = 0;
        if (C == u'#' || C == u'0' || C == u',' || C == u'.' || (C >= u'1' && C <= u'9')) {
            // Digits, grouping and decimal marks in a row count as one number and give a single
            // 'n'.
            if (InNumber)
                continue;
            InNumber = true;
            Token = 'n';
        } else {
            InNumber = false;
            if (C == 0x00A4)
                Token = '$';
            else if (C == u'-')
                Token = '-';
            else if (C == u'(')
                Token = '(';
            else if (C == u')')
                Token = ')';
            else if (u_isUWhiteSpace(C))
                Token = ' ';
            else
                continue; // bidi marks and other format characters
        }
        // Two spaces in a row become one, also when an ignored character stood between them.
        if (Token == ' ' && !Shape.empty() && Shape.back() == ' ')
            continue;
        Shape += Token;
    }
    return Shape;
}

int PositiveCurrencyFormat(const std::string& Shape) {
    // The position in the list is the format number returned, so the order must not change: "n $"
    // gives 3. A shape not listed gives -1.
    static const char* const Forms[] = {"$n", "n$", "$ n", "n $"};
    for (int I = 0; I < 4; ++I)
        if (Shape == Forms[I])
            return I;
    return -1;
}

int NegativeCurrencyFormat(const std::string& Shape) {
    // Here too the position is the result: "-$n" gives 1, "-n $" gives 8 and "(n $)" gives 15.
    static const char* const Forms[] = {"($n)", "-$n",  "$-n",  "$n-",  "(n$)", "-n$",  "n-$",   "n$-",
                                        "-n $", "-$ n", "n $-", "$ n-", "$ -n", "n- $", "($ n)", "(n $)"};
    for (int I = 0; I < 16; ++I)
        if (Shape == Forms[I])
            return I;
    return -1;
}

struct TNumberFormatCloser {
    void operator()(UNumberFormat* F) const { unum_close(F); }
};
struct TDateFormatCloser {
    void operator()(UDateFormat* F) const { udat_close(F); }
};
using TNumberFormatPtr = std::unique_ptr<UNumberFormat, TNumberFormatCloser>;
using TDateFormatPtr = std::unique_ptr<UDateFormat, TDateFormatCloser>;

TNumberFormatPtr OpenNumberFormat(UNumberFormatStyle Style, const std::string& Locale) {
    UErrorCode Status = U_ZERO_ERROR;
    TNumberFormatPtr F(unum_open(Style, nullptr, 0, Locale.c_str(), nullptr, &Status));
    if (U_FAILURE(Status))
        F.reset();
    return F;
}

TDateFormatPtr OpenDateFormat(UDateFormatStyle Time, UDateFormatStyle Date, const std::string& Locale) {
    UErrorCode Status = U_ZERO_ERROR;
    // ICU takes the time style before the date style; swapped arguments would still compile, as
    // both have the same type.
    TDateFormatPtr F(udat_open(Time, Date, Locale.c_str(), nullptr, 0, nullptr, 0, &Status));
    if (U_FAILURE(Status))
        F.reset();
    return F;
}

// Index is ICU's own numbering, which differs from one symbol type to another; GetLocaleInfo
// translates before calling. The conversion is strict, so a name the code page cannot hold gives
// false and not a text with question marks.
bool DateSymbol(const std::string& Locale, UDateFormatSymbolType Type, int32_t Index, std::string& Out) {
    TDateFormatPtr F = OpenDateFormat(UDAT_NONE, UDAT_SHORT, Locale);
    if (!F)
        return false;
    UChar Buffer[128];
    UErrorCode Status = U_ZERO_ERROR;
    int32_t N = udat_getSymbols(F.get(), Type, Index, Buffer, 128, &Status);
    if (U_FAILURE(Status) || N <= 0 || N > 128)
        return false;
    return FromUnicode(Buffer, N, Out, true) && !Out.empty();
}

std::string AbbreviatedLanguage(const std::string& Locale) {
    char Language[ULOC_LANG_CAPACITY] = "";
    char Country[ULOC_COUNTRY_CAPACITY] = "";
    char Script[ULOC_SCRIPT_CAPACITY] = "";
    UErrorCode Status = U_ZERO_ERROR;
    uloc_getLanguage(Locale.c_str(), Language, sizeof(Language), &Status);
    // ICU functions return at once when the status passed in is already a failure, so it is
    // cleared before each call.
    Status = U_ZERO_ERROR;
    uloc_getCountry(Locale.c_str(), Country, sizeof(Country), &Status);
    Status = U_ZERO_ERROR;
    uloc_getScript(Locale.c_str(), Script, sizeof(Script), &Status);
    std::string Result(Language);
    if (Result.size() < 2)
        return {};
    // Two letters of the language and one of the region (or script), as in
    // "ENU" for English (United States); three-letter languages stand alone.
    if (Result.size() == 2)
        Result += Country[0] ? Country[0] : Script[0] ? Script[0] : Result[1];
    // en_US gives "ENU". With neither region nor script the second letter is repeated, so plain en
    // gives "ENN". A longer language code is cut to three letters.
    Result.resize(3);
    for (char& C : Result) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return Result;
}

} // namespace

// --- Code page ---------------------------------------------------------------

const std::string& CodePageName() { return CodePage().Name; }

std::string CodePageToUTF8(std::string_view Bytes) {
    std::u16string U = ToUnicode(Bytes);
    // One UTF-16 unit takes at most three bytes in UTF-8 (a surrogate pair takes four for its two
    // units), and one more byte leaves room for the terminator.
    std::string Out(U.size() * 3 + 1, '\0');
    int32_t N = 0;
    UErrorCode Status = U_ZERO_ERROR;
    u_strToUTF8WithSub(Out.data(), static_cast<int32_t>(Out.size()), &N, reinterpret_cast<const UChar*>(U.data()),
                       static_cast<int32_t>(U.size()), NoCharacter, nullptr, &Status);
    Out.resize(U_SUCCESS(Status) ? static_cast<size_t>(N) : 0);
    return Out;
}

bool UTF8ToCodePage(std::string_view UTF8, std::string& Out) {
    // UTF-8 never decodes to more UTF-16 units than it has bytes, so this is enough, with one unit
    // for the terminator.
    std::u16string U(UTF8.size() + 1, u'\0');
    int32_t N = 0;
    UErrorCode Status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(U.data()), static_cast<int32_t>(U.size()), &N, UTF8.data(),
                  static_cast<int32_t>(UTF8.size()), &Status);
    // Malformed UTF-8 returns here with Out untouched, while a character without a form in the
    // code page fails in the last line, which leaves Out empty.
    if (U_FAILURE(Status))
        return false;
    U.resize(static_cast<size_t>(N));
    return FromUnicode(U, Out, true);
}

struct TCodePageStream::TState {
    // Null for the machine's single-byte code page: bytes convert one by one.
    TConverterPtr Converter;
    // Tells a converter that could not be opened from one that is not needed; the pointer is null
    // in both cases.
    bool Failed = false;
};

TCodePageStream::TCodePageStream(const std::string& ConverterName) : FState(std::make_unique<TState>()) {
    // An empty name selects the machine's code page. With one byte per character no character can
    // be cut between two pieces, so no state has to be carried over.
    if (ConverterName.empty() && CodePage().SingleByte)
        return;
    FState->Converter = OpenConverter(ConverterName.empty() ? CodePage().Name.c_str() : ConverterName.c_str());
    FState->Failed = !FState->Converter;
}

// Defined here, where TState is complete and can be destroyed.
TCodePageStream::~TCodePageStream() = default;

std::string TCodePageStream::Convert(std::string_view Bytes, bool Last) {
    // After a failed open, every call gives an empty text.
    if (!FState->Converter)
        return FState->Failed ? std::string() : CodePageToUTF8(Bytes);
    // The converter keeps the bytes of a cut character until the next piece.
    std::u16string U;
    const char* Source = Bytes.data();
    const char* SourceEnd = Source + Bytes.size();
    // Not an error yet: the value only lets the loop run its first round.
    UErrorCode Status = U_BUFFER_OVERFLOW_ERROR;
    while (Status == U_BUFFER_OVERFLOW_ERROR) {
        Status = U_ZERO_ERROR;
        const size_t Done = U.size();
        // Each round adds room for the rest of the input and writes behind what is already there.
        // The 8 spare units let a round make progress even when all bytes are read and the
        // converter still holds output.
        U.resize(Done + static_cast<size_t>(SourceEnd - Source) * 2 + 8);
        // Taken anew in each round, because the resize may have moved the buffer.
        UChar* Target = reinterpret_cast<UChar*>(U.data()) + Done;
        UChar* const Start = Target;
        // Advances Source and Target past what was used, so after an overflow the next round goes
        // on from there. Last tells ICU that no more bytes follow, so a character still incomplete
        // is no longer held back.
        ucnv_toUnicode(FState->Converter.get(), &Target, reinterpret_cast<UChar*>(U.data()) + U.size(), &Source,
                       SourceEnd, nullptr, Last, &Status);
        U.resize(Done + static_cast<size_t>(Target - Start));
    }
    if (U_FAILURE(Status))
        return std::string();
    std::string Out(U.size() * 3 + 1, '\0');
    int32_t N = 0;
    Status = U_ZERO_ERROR;
    u_strToUTF8WithSub(Out.data(), static_cast<int32_t>(Out.size()), &N, reinterpret_cast<const UChar*>(U.data()),
                       static_cast<int32_t>(U.size()), NoCharacter, nullptr, &Status);
    Out.resize(U_SUCCESS(Status) ? static_cast<size_t>(N) : 0);
    return Out;
}

// --- Locales -----------------------------------------------------------------

bool IsValidLocale(uint32_t LocaleID) {
    if (LocaleID == 0)
        return true;
    TLocaleCaches& C = Caches();
    {
        std::shared_lock Lock(C.Section);
        auto It = C.Valid.find(LocaleID);
        if (It != C.Valid.end())
            return It->second;
    }
    // Worked out without the lock, since opening a collator is slow. Two threads may do it for the
    // same locale; they reach the same answer and emplace keeps the first.
    bool Valid = ComputeValidLocale(LocaleID);
    std::unique_lock Lock(C.Section);
    C.Valid.emplace(LocaleID, Valid);
    return Valid;
}

std::vector<uint32_t> EnumSystemLocales() {
    static const std::vector<uint32_t> Locales = [] {
        // Several ICU locales can share one identifier; the set drops the duplicates and puts the
        // list in ascending order.
        std::set<uint32_t> IDs;
        int32_t Count = uloc_countAvailable();
        for (int32_t I = 0; I < Count; ++I) {
            // For example 0x0409 is kept, 0x0009 is skipped because its sublanguage bits are zero,
            // and 0x10407 would be skipped for its sort bits.
            uint32_t ID = uloc_getLCID(uloc_getAvailable(I));
            // Only specific locales with the default sort order: the alternate
            // sorts are offered by the engine itself, and language-neutral
            // identifiers are not locales of their own.
            if (ID == 0 || (ID & 0xFFFF0000u) != 0 || ((ID >> 10) & 0x3F) == 0)
                continue;
            IDs.insert(ID);
        }
        std::vector<uint32_t> Result;
        for (uint32_t ID : IDs)
            if (IsValidLocale(ID))
                Result.push_back(ID);
        return Result;
    }();
    return Locales;
}

// Every item comes back as text, numbers and yes/no answers included ("2", "1"). Index is read
// just for month and day names. Nothing is cached: each call opens the ICU objects it needs, so
// callers should keep the values they use often.
bool GetLocaleInfo(uint32_t LocaleID, TLocaleInfoItem Item, std::string& Value, int Index) {
    Value.clear();
    std::string Locale = IcuLocaleName(LocaleID);
    // Identifier 0 ends here as well: ICU has no conventions for it, so its values must come from
    // elsewhere.
    if (Locale.empty())
        return false;
    switch (Item) {
    case liLanguage: {
        UChar Buffer[256];
        UErrorCode Status = U_ZERO_ERROR;
        int32_t N = uloc_getDisplayName(Locale.c_str(), "en", Buffer, 256, &Status);
        if (U_FAILURE(Status) || N <= 0 || N > 256)
            return false;
        // The one item that accepts replaced characters, as it is meant for display; the other
        // texts fail when the code page cannot hold them.
        Value = DisplayText(std::u16string(reinterpret_cast<char16_t*>(Buffer), static_cast<size_t>(N)));
        return !Value.empty();
    }
    case liAbbrevLanguage: Value = AbbreviatedLanguage(Locale); return !Value.empty();
    case liCurrency:
    case liCurrencyFormat:
    case liNegCurrencyFormat:
    case liCurrencyDigits: {
        TNumberFormatPtr F = OpenNumberFormat(UNUM_CURRENCY, Locale);
        if (!F)
            return false;
        // A symbol such as ₹, which windows-1252 lacks, gives false here.
        if (Item == liCurrency)
            return FromUnicode(Symbol(F.get(), UNUM_CURRENCY_SYMBOL), Value, true) && !Value.empty();
        if (Item == liCurrencyDigits) {
            int32_t Digits = unum_getAttribute(F.get(), UNUM_FRACTION_DIGITS);
            if (Digits < 0)
                return false;
            Value = std::to_string(Digits);
            return true;
        }
        std::u16string P = NumberPattern(F.get());
        size_t Semicolon = P.find(u';');
        std::u16string Positive = P.substr(0, Semicolon);
        // ICU writes the negative form after a semicolon and leaves it out when it is just the
        // positive one with a minus in front. "¤#,##0.00" then becomes "-¤#,##0.00", shape "-$n",
        // format 1.
        std::u16string Negative = Semicolon == std::u16string::npos ? u"-" + Positive : P.substr(Semicolon + 1);
        int Format = Item == liCurrencyFormat ? PositiveCurrencyFormat(CurrencyShape(Positive))
                                              : NegativeCurrencyFormat(CurrencyShape(Negative));
        if (Format < 0)
            return false;
        Value = std::to_string(Format);
        return true;
    }
    case liThousand:
    case liDecimal: {
        TNumberFormatPtr F = OpenNumberFormat(UNUM_DECIMAL, Locale);
        if (!F)
            return false;
        return SeparatorText(
            Symbol(F.get(), Item == liThousand ? UNUM_GROUPING_SEPARATOR_SYMBOL : UNUM_DECIMAL_SEPARATOR_SYMBOL),
            Value);
    }
    case liDateSeparator:
    case liShortDate:
    case liLongDate: {
        TDateFormatPtr F =
            OpenDateFormat(UDAT_NONE, Item == liLongDate ? UDAT_FULL : UDAT_SHORT, GregorianLocale(Locale));
        if (!F)
            return false;
        std::u16string P = DatePattern(F.get());
        if (Item == liDateSeparator)
            return SeparatorText(SeparatorAfterField(P, u"yMLd"), Value);
        return FromUnicode(ConvertDatePattern(P), Value, true) && !Value.empty();
    }
    case liTimeSeparator:
    case liTimeLeadingZero:
    case liTime24: {
        TDateFormatPtr F = OpenDateFormat(UDAT_SHORT, UDAT_NONE, GregorianLocale(Locale));
        if (!F)
            return false;
        std::u16string P = DatePattern(F.get());
        // H and k count 24 hours, h and K count 12. The position found serves both answers below:
        // the letter itself tells the clock, and the same letter following it tells the leading
        // zero, so "HH:mm" gives 1 and 1, "h:mm a" gives 0 and 0.
        size_t Hour = P.find_first_of(u"HhKk");
        if (Hour == std::u16string::npos)
            return false;
        if (Item == liTimeSeparator)
            return SeparatorText(SeparatorAfterField(P, u"HhKk"), Value);
        if (Item == liTime24) {
            Value.assign(1, (P[Hour] == u'H' || P[Hour] == u'k') ? '1' : '0');
        } else {
            Value.assign(1, (Hour + 1 < P.size() && P[Hour + 1] == P[Hour]) ? '1' : '0');
        }
        return true;
    }
    case liAMString:
    case liPMString: return DateSymbol(GregorianLocale(Locale), UDAT_AM_PMS, Item == liAMString ? 0 : 1, Value);
    case liAbbrevMonthName:
    case liMonthName:
        if (Index < 1 || Index > 12)
            return false;
        // ICU counts months from 0, the items from 1.
        return DateSymbol(GregorianLocale(Locale), Item == liMonthName ? UDAT_MONTHS : UDAT_SHORT_MONTHS, Index - 1,
                          Value);
    case liAbbrevDayName:
    case liDayName:
        // ICU counts Sunday as 1; the items count Monday as 1 and Sunday as 7.
        if (Index < 1 || Index > 7)
            return false;
        // Monday, 1, becomes 1 % 7 + 1 = 2, and Sunday, 7, becomes 7 % 7 + 1 = 1.
        return DateSymbol(GregorianLocale(Locale), Item == liDayName ? UDAT_WEEKDAYS : UDAT_SHORT_WEEKDAYS,
                          Index % 7 + 1, Value);
    }
    return false;
}

// --- Collation -----------------------------------------------------------------

class TLocaleCollator {
public:
    explicit TLocaleCollator(TCollatorPtr C) : FCollator(std::move(C)) {}
    // Lent as const: the attributes are set before the collator is wrapped, and the comparing
    // threads share it unchanged.
    const UCollator* Handle() const { return FCollator.get(); }

private:
    TCollatorPtr FCollator;
};

const TLocaleCollator& LocaleCollator(uint32_t LocaleID, TCollationKind Kind) {
    // The kind takes the low 8 bits and the locale the bits above, so each pair has its own key.
    uint64_t Key = (static_cast<uint64_t>(LocaleID) << 8) | Kind;
    TLocaleCaches& Cache = Caches();
    {
        std::shared_lock Lock(Cache.Section);
        auto It = Cache.Collators.find(Key);
        if (It != Cache.Collators.end())
            return *It->second;
    }
    std::unique_lock Lock(Cache.Section);
    // Looked up again, because another thread may have added the collator between the two locks.
    // It is then built under the exclusive lock, so there is one collator for each key.
    auto It = Cache.Collators.find(Key);
    if (It != Cache.Collators.end())
        return *It->second;

    std::string Locale = IcuLocaleName(LocaleID);
    UErrorCode Status = U_ZERO_ERROR;
    TCollatorPtr C(ucol_open(Locale.c_str(), &Status));
    if (U_FAILURE(Status) || !C) {
        // A locale ICU cannot open still gets a collator, opened under a fixed name that does not
        // depend on LocaleID.
        Status = U_ZERO_ERROR;
        C.reset(ucol_open("", &Status));
    }
    Status = U_ZERO_ERROR;
    // Makes spaces and punctuation count as characters of their own, also in locales whose rules
    // would skip them. Otherwise two keys that differ only by a hyphen could compare equal.
    ucol_setAttribute(C.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &Status);
    switch (Kind) {
    case ckKey:
        // Primary strength looks at base letters alone, and the case level adds case back: e
        // equals é but differs from E.
        ucol_setAttribute(C.get(), UCOL_STRENGTH, UCOL_PRIMARY, &Status);
        ucol_setAttribute(C.get(), UCOL_CASE_LEVEL, UCOL_ON, &Status);
        break;
    case ckCaseInsensitive:
        // Base letters alone: e, é and E are all equal, unless the locale treats the accented one
        // as a letter of its own.
        ucol_setAttribute(C.get(), UCOL_STRENGTH, UCOL_PRIMARY, &Status);
        ucol_setAttribute(C.get(), UCOL_CASE_LEVEL, UCOL_OFF, &Status);
        break;
    // Tertiary strength tells both accents and case apart.
    case ckFull: ucol_setAttribute(C.get(), UCOL_STRENGTH, UCOL_TERTIARY, &Status); break;
    }
    auto Inserted = Cache.Collators.emplace(Key, std::make_unique<TLocaleCollator>(std::move(C)));
    return *Inserted.first->second;
}

int CompareString(const TLocaleCollator& Collator, std::string_view A, std::string_view B) {
    const TCodePage& P = CodePage();
    // The table gives one unit per byte, so 256 bytes fit the arrays exactly. Longer keys and
    // multi-byte code pages take the path below, which allocates but compares by the same rules.
    if (P.SingleByte && A.size() <= 256 && B.size() <= 256) {
        // Keys are short: convert on the stack.
        UChar UA[256], UB[256];
        for (size_t I = 0; I < A.size(); ++I) UA[I] = P.ToUnicode[static_cast<uint8_t>(A[I])];
        for (size_t I = 0; I < B.size(); ++I) UB[I] = P.ToUnicode[static_cast<uint8_t>(B[I])];
        return ucol_strcoll(Collator.Handle(), UA, static_cast<int32_t>(A.size()), UB, static_cast<int32_t>(B.size()));
    }
    std::u16string UA = ToUnicode(A), UB = ToUnicode(B);
    return ucol_strcoll(Collator.Handle(), reinterpret_cast<const UChar*>(UA.data()), static_cast<int32_t>(UA.size()),
                        reinterpret_cast<const UChar*>(UB.data()), static_cast<int32_t>(UB.size()));
}

// Looks up the collator on every call. Code that compares many strings should fetch it once and
// use the overload above, as a sort does.
int CompareString(uint32_t LocaleID, TCollationKind Kind, std::string_view A, std::string_view B) {
    return CompareString(LocaleCollator(LocaleID, Kind), A, B);
}

// --- Upper- and lower-casing -------------------------------------------------------

namespace {

enum class TCaseDirection {
    cdUpper,
    cdLower
};

// The one-to-one case of a character for a locale: the locale's rules where
// they give a single character (Turkish i -> I with dot, I -> dotless i),
// else the simple mapping.
UChar32 CaseOf(UChar32 C, const std::string& Locale, TCaseDirection Direction) {
    UChar In[2];
    int32_t InLength = 0;
    U16_APPEND_UNSAFE(In, InLength, C);
    UChar Out[8];
    UErrorCode Status = U_ZERO_ERROR;
    const int32_t N = Direction == TCaseDirection::cdUpper
                          ? u_strToUpper(Out, 8, In, InLength, Locale.c_str(), &Status)
                          : u_strToLower(Out, 8, In, InLength, Locale.c_str(), &Status);
    if (U_SUCCESS(Status) && N > 0) {
        UChar32 First;
        int32_t Offset = 0;
        U16_NEXT(Out, Offset, N, First);
        // The result is accepted only if its first character is also its last. The German ß
        // becomes "SS", where Offset is 1 and N is 2, so the simple mapping decides and leaves ß
        // as it is.
        if (Offset == N)
            return First;
    }
    return Direction == TCaseDirection::cdUpper ? u_toupper(C) : u_tolower(C);
}

// The code-page form of one character, or false when it has no single form
// of the given byte length.
bool CharacterBytes(UChar32 C, size_t Length, std::string& Out) {
    UChar U[2];
    int32_t N = 0;
    U16_APPEND_UNSAFE(U, N, C);
    // The length has to match because the callers overwrite the character in place and cannot move
    // the text behind it.
    return FromUnicode(U, N, Out, true) && Out.size() == Length;
}

// The byte-to-byte case table of a single-byte code page, built once per
// locale and direction.
const std::array<uint8_t, 256>& CaseTable(uint32_t LocaleID, TCaseDirection Direction) {
    TLocaleCaches& Cache = Caches();
    auto& Tables = Direction == TCaseDirection::cdUpper ? Cache.UpperTables : Cache.LowerTables;
    {
        std::shared_lock Lock(Cache.Section);
        auto It = Tables.find(LocaleID);
        if (It != Tables.end())
            return *It->second;
    }
    auto Table = std::make_unique<std::array<uint8_t, 256>>();
    const TCodePage& P = CodePage();
    std::string Locale = IcuLocaleName(LocaleID);
    for (int B = 0; B < 256; ++B) {
        (*Table)[B] = static_cast<uint8_t>(B);
        UChar U = P.ToUnicode[B];
        if (U == NoCharacter)
            continue;
        UChar32 Cased = CaseOf(U, Locale, Direction);
        std::string Bytes;
        // In windows-1252 ÿ (0xFF) becomes Ÿ (0x9F). The capital of µ is a Greek letter this code
        // page lacks, so µ keeps its own byte.
        if (Cased != U && CharacterBytes(Cased, 1, Bytes))
            (*Table)[B] = static_cast<uint8_t>(Bytes[0]);
    }
    std::unique_lock Lock(Cache.Section);
    auto Inserted = Tables.emplace(LocaleID, std::move(Table));
    return *Inserted.first->second;
}

// Multi-byte code pages: character by character, keeping every length.
void CaseMultiByte(uint32_t LocaleID, char* Text, size_t Length, TCaseDirection Direction) {
    // The lenient converter of this thread stays in use for the whole loop. CharacterBytes works
    // with the strict one, so its reset does not disturb the reading here; a lenient conversion
    // inside the loop would.
    UConverter* C = ThreadConverter(false);
    if (!C)
        return;
    std::string Locale = IcuLocaleName(LocaleID);
    const char* Source = Text;
    const char* End = Text + Length;
    while (Source < End) {
        const char* Start = Source;
        UErrorCode Status = U_ZERO_ERROR;
        UChar32 Ch = ucnv_getNextUChar(C, &Source, End, &Status);
        // Bytes that cannot be read stay as they are. Source is moved on by at least one byte,
        // without which the loop could stand still, and the reset clears the error state before
        // the next character.
        if (U_FAILURE(Status) || Source <= Start) {
            if (Source <= Start)
                Source = Start + 1;
            ucnv_reset(C);
            continue;
        }
        size_t CharLength = static_cast<size_t>(Source - Start);
        UChar32 Cased = CaseOf(Ch, Locale, Direction);
        std::string Bytes;
        if (Cased != Ch && CharacterBytes(Cased, CharLength, Bytes))
            std::memcpy(Text + (Start - Text), Bytes.data(), CharLength);
    }
}

void ChangeCase(uint32_t LocaleID, char* Text, size_t Length, TCaseDirection Direction) {
    // Returns before Text is looked at, so an empty text needs no valid pointer.
    if (Length == 0)
        return;
    if (CodePage().SingleByte) {
        const std::array<uint8_t, 256>& Table = CaseTable(LocaleID, Direction);
        for (size_t I = 0; I < Length; ++I) Text[I] = static_cast<char>(Table[static_cast<uint8_t>(Text[I])]);
        return;
    }
    CaseMultiByte(LocaleID, Text, Length, Direction);
}

} // namespace

// Works in place and keeps the length; a character whose capital does not fit its place stays as
// it is.
void UpperCase(uint32_t LocaleID, char* Text, size_t Length) {
    ChangeCase(LocaleID, Text, Length, TCaseDirection::cdUpper);
}

void UpperCase(uint32_t LocaleID, std::string& Text) { UpperCase(LocaleID, Text.data(), Text.size()); }

// Uses the ANSI Standard locale, so the result does not depend on the language rules of any other
// locale.
void CharUpper(std::string& Text) { UpperCase(0, Text); }

// Has a table of its own and is not the exact reverse of UpperCase: a character that one direction
// leaves alone may be changed by the other.
void LowerCase(uint32_t LocaleID, char* Text, size_t Length) {
    ChangeCase(LocaleID, Text, Length, TCaseDirection::cdLower);
}

void LowerCase(uint32_t LocaleID, std::string& Text) { LowerCase(LocaleID, Text.data(), Text.size()); }

} // namespace larder::os
