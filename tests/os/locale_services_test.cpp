// Collation, upper-casing, code-page conversion and locale information.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "engine/os/locale_services.h"

namespace larder::os {
namespace {

constexpr uint32_t EnglishUS = 0x0409;
constexpr uint32_t German = 0x0407;
constexpr uint32_t Turkish = 0x041F;

class LocaleServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (CodePageName() != "windows-1252")
            GTEST_SKIP() << "byte values below are windows-1252";
    }
};

int Sign(int V) { return (V > 0) - (V < 0); }

TEST_F(LocaleServicesTest, KeyCollationIgnoresAccentsButNotCase) {
    struct Case {
        const char* A;
        const char* B;
        int Key;             // accents ignored, case counts
        int CaseInsensitive; // accents and case ignored
    };
    // 0xE9 é, 0xC9 É, 0xE8 è, 0xFC ü
    const Case Cases[] = {
        {"\xE9", "e", 0, 0},
        {"\xE8t\xE9", "ete", 0, 0},
        {"a", "A", -1, 0},
        {"\xC9", "e", 1, 0},
        {"abc", "abd", -1, -1},
        {"M\xFC"
         "ller",
         "Muller", 0, 0},
        {"Zebra", "apple", 1, 1},
        {"a-b", "ab", -1, -1}, // punctuation is not ignorable: it sorts before letters
        {"a b", "ab", -1, -1},
        {"", "a", -1, -1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.A) + " vs " + C.B);
        EXPECT_EQ(Sign(CompareString(EnglishUS, ckKey, C.A, C.B)), C.Key);
        EXPECT_EQ(Sign(CompareString(EnglishUS, ckKey, C.B, C.A)), -C.Key);
        EXPECT_EQ(Sign(CompareString(EnglishUS, ckCaseInsensitive, C.A, C.B)), C.CaseInsensitive);
    }
}

TEST_F(LocaleServicesTest, LocaleTailoringsApply) {
    // Swedish sorts ä after z; German puts it with a.
    constexpr uint32_t Swedish = 0x041D;
    EXPECT_GT(CompareString(Swedish, ckKey, "\xE4", "z"), 0);
    EXPECT_LT(CompareString(German, ckKey, "\xE4", "z"), 0);
    // The phone book order treats ä as ae: between ad and af.
    constexpr uint32_t PhoneBook = 0x10407;
    EXPECT_GT(CompareString(PhoneBook, ckKey, "\xE4", "ad"), 0);
    EXPECT_LT(CompareString(PhoneBook, ckKey, "\xE4", "af"), 0);
}

TEST_F(LocaleServicesTest, CollatorsAreSharedAndUsableFromThreads) {
    const TLocaleCollator* First = &LocaleCollator(German, ckKey);
    EXPECT_EQ(First, &LocaleCollator(German, ckKey));
    EXPECT_NE(First, &LocaleCollator(German, ckCaseInsensitive));
    std::vector<std::thread> Threads;
    std::vector<int> Wrong(4, 0);
    for (int T = 0; T < 4; ++T)
        Threads.emplace_back([&, T] {
            for (int I = 0; I < 2000; ++I)
                if (CompareString(LocaleCollator(0x040C, ckKey), "\xE9t\xE9", "ete") != 0)
                    ++Wrong[T];
        });
    for (auto& T : Threads) T.join();
    EXPECT_EQ(Wrong, std::vector<int>(4, 0));
}

TEST_F(LocaleServicesTest, UpperCaseKeepsLength) {
    struct Case {
        uint32_t Locale;
        std::string In;
        std::string Out;
    };
    const Case Cases[] = {
        {0, "abc xyz", "ABC XYZ"},
        {0,
         "stra\xDF"
         "e",
         "STRA\xDF"
         "E"},                         // ß has no single upper case
        {0, "\xE9t\xE9", "\xC9T\xC9"}, // é → É
        {0, "\xFF", "\x9F"},           // ÿ → Ÿ (0x9F in windows-1252)
        {0, "\xB5", "\xB5"},           // µ → Μ is not in the code page
        {EnglishUS, "\xE0-1_z", "\xC0-1_Z"},
        {Turkish, "i", "i"}, // İ is not in windows-1252
        {German, std::string("a\0b", 3), std::string("A\0B", 3)},
    };
    for (const Case& C : Cases) {
        std::string Text = C.In;
        UpperCase(C.Locale, Text);
        EXPECT_EQ(Text, C.Out) << "locale " << C.Locale << " input " << C.In;
    }
    std::string Text = "mixed \xE7";
    CharUpper(Text);
    EXPECT_EQ(Text, "MIXED \xC7");
}

TEST_F(LocaleServicesTest, CodePageConversion) {
    EXPECT_EQ(CodePageToUTF8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
    std::string Bytes;
    ASSERT_TRUE(UTF8ToCodePage("caf\xC3\xA9 \xE2\x82\xAC", Bytes));
    EXPECT_EQ(Bytes, "caf\xE9 \x80");
    // A character the code page cannot hold, and bytes that are not UTF-8.
    EXPECT_FALSE(UTF8ToCodePage("\xD0\x96", Bytes)); // Cyrillic Zhe
    EXPECT_FALSE(UTF8ToCodePage("ab\xC3", Bytes));
    ASSERT_TRUE(UTF8ToCodePage("", Bytes));
    EXPECT_EQ(Bytes, "");
    // Every byte round-trips, the five windows-1252 leaves unassigned too.
    std::string All;
    for (int B = 1; B < 256; ++B) All += static_cast<char>(B);
    const std::string UTF8 = CodePageToUTF8(All);
    EXPECT_EQ(UTF8.find("\xEF\xBF\xBD"), std::string::npos); // no U+FFFD
    ASSERT_TRUE(UTF8ToCodePage(UTF8, Bytes));
    EXPECT_EQ(Bytes, All);
    EXPECT_EQ(CodePageToUTF8("\x81\x8D\x8F\x90\x9D"), "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
}

TEST(CodePageStream, CharacterCutBetweenPiecesIsConvertedWhole) {
    // Shift_JIS: two bytes each for the two characters, 93 FA and 96 7B.
    TCodePageStream Stream("shift_jis");
    EXPECT_EQ(Stream.Convert("a\x93", false), "a");
    EXPECT_EQ(Stream.Convert("\xFA\x96", false), "\xE6\x97\xA5");
    EXPECT_EQ(Stream.Convert("\x7B", true), "\xE6\x9C\xAC");
    // Converted in one go, the same text.
    EXPECT_EQ(TCodePageStream("shift_jis").Convert("a\x93\xFA\x96\x7B", true), "a\xE6\x97\xA5\xE6\x9C\xAC");
    // A character still cut off at the end becomes Shift_JIS's substitute, U+001A.
    const std::string Cut = TCodePageStream("shift_jis").Convert("b\x93", true);
    EXPECT_EQ(Cut, "b\x1A");
    // The machine's code page converts as CodePageToUTF8 does.
    const std::string All = "caf\xE9 \x81\x80";
    EXPECT_EQ(TCodePageStream().Convert(All, false), CodePageToUTF8(All));
}

TEST_F(LocaleServicesTest, ValidLocales) {
    EXPECT_TRUE(IsValidLocale(0));
    EXPECT_TRUE(IsValidLocale(EnglishUS));
    EXPECT_TRUE(IsValidLocale(German));
    EXPECT_TRUE(IsValidLocale(0x10407));
    EXPECT_FALSE(IsValidLocale(0x1234));
    EXPECT_FALSE(IsValidLocale(0xFFFFFFFF));

    std::vector<uint32_t> IDs = EnumSystemLocales();
    EXPECT_TRUE(std::is_sorted(IDs.begin(), IDs.end()));
    EXPECT_NE(std::find(IDs.begin(), IDs.end(), German), IDs.end());
    EXPECT_NE(std::find(IDs.begin(), IDs.end(), EnglishUS), IDs.end());
    for (uint32_t ID : IDs) {
        EXPECT_EQ(ID & 0xFFFF0000u, 0u) << std::hex << ID;  // no alternate sorts
        EXPECT_NE((ID >> 10) & 0x3F, 0u) << std::hex << ID; // no neutral languages
        EXPECT_TRUE(IsValidLocale(ID)) << std::hex << ID;
    }
}

TEST_F(LocaleServicesTest, LocaleInformation) {
    struct Case {
        uint32_t Locale;
        TLocaleInfoItem Item;
        int Index;
        const char* Value;
    };
    const Case Cases[] = {
        {EnglishUS, liLanguage, 0, "English (United States)"},
        {EnglishUS, liAbbrevLanguage, 0, "ENU"},
        {EnglishUS, liCurrency, 0, "$"},
        {EnglishUS, liCurrencyFormat, 0, "0"},
        {EnglishUS, liNegCurrencyFormat, 0, "1"},
        {EnglishUS, liDecimal, 0, "."},
        {EnglishUS, liThousand, 0, ","},
        {EnglishUS, liCurrencyDigits, 0, "2"},
        {EnglishUS, liShortDate, 0, "M/d/yyyy"},
        {EnglishUS, liLongDate, 0, "dddd, MMMM d, yyyy"},
        {EnglishUS, liDateSeparator, 0, "/"},
        {EnglishUS, liTimeSeparator, 0, ":"},
        {EnglishUS, liTime24, 0, "0"},
        {EnglishUS, liTimeLeadingZero, 0, "0"},
        {EnglishUS, liAMString, 0, "AM"},
        {EnglishUS, liMonthName, 1, "January"},
        {EnglishUS, liAbbrevMonthName, 12, "Dec"},
        {EnglishUS, liDayName, 1, "Monday"},
        {EnglishUS, liDayName, 7, "Sunday"},
        {German, liLanguage, 0, "German (Germany)"},
        {German, liCurrency, 0, "\x80"},
        {German, liCurrencyFormat, 0, "3"},
        {German, liNegCurrencyFormat, 0, "8"},
        {German, liDecimal, 0, ","},
        {German, liThousand, 0, "."},
        {German, liShortDate, 0, "dd.MM.yyyy"},
        {German, liDateSeparator, 0, "."},
        {German, liTime24, 0, "1"},
        {German, liTimeLeadingZero, 0, "1"},
        {German, liMonthName, 3, "M\xE4rz"},
        {German, liAbbrevDayName, 7, "So."},
    };
    for (const Case& C : Cases) {
        std::string Value;
        EXPECT_TRUE(GetLocaleInfo(C.Locale, C.Item, Value, C.Index)) << C.Locale << " item " << int(C.Item);
        EXPECT_EQ(Value, C.Value) << C.Locale << " item " << int(C.Item);
    }
    std::string Value;
    EXPECT_FALSE(GetLocaleInfo(EnglishUS, liMonthName, Value, 13));
    EXPECT_FALSE(GetLocaleInfo(0x1234, liLanguage, Value));
    // Russian month names have no form in windows-1252.
    EXPECT_FALSE(GetLocaleInfo(0x0419, liMonthName, Value, 1));
}

TEST_F(LocaleServicesTest, DisplayNamesLoseOnlyWhatTheCodePageLacks) {
    std::string Value;
    ASSERT_TRUE(GetLocaleInfo(0x0414, liLanguage, Value));
    EXPECT_EQ(Value, "Norwegian Bokm\xE5l (Norway)");
    // Māori: the macron is dropped rather than the letter replaced.
    ASSERT_TRUE(GetLocaleInfo(0x0481, liLanguage, Value));
    EXPECT_EQ(Value, "Maori (New Zealand)");
}

} // namespace
} // namespace larder::os

// --- The code page setting, in processes of their own ---

namespace larder::os {
namespace {

// Runs a helper scenario with LARDER_CODEPAGE set (or unset for nullptr) and
// returns its exit status.
int RunWithCodePage(const char* CodePage, std::vector<std::string> Args) {
    std::vector<std::string> Env;
    for (char** E = environ; *E; ++E)
        if (std::string(*E).rfind("LARDER_CODEPAGE=", 0) != 0)
            Env.push_back(*E);
    if (CodePage)
        Env.push_back(std::string("LARDER_CODEPAGE=") + CodePage);
    Args.insert(Args.begin(), LARDER_TEST_HELPER_PATH);
    std::vector<char*> Argv, Envp;
    for (auto& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    for (auto& E : Env) Envp.push_back(E.data());
    Envp.push_back(nullptr);
    pid_t Child = fork();
    if (Child == 0) {
        execve(Argv[0], Argv.data(), Envp.data());
        _exit(127);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

TEST(CodePageSettingTest, ChosenFromTheEnvironment) {
    EXPECT_EQ(RunWithCodePage(nullptr, {"locale_codepage_name", "windows-1252"}), 0);
    EXPECT_EQ(RunWithCodePage("", {"locale_codepage_name", "windows-1252"}), 0);
    // A name the converters do not know falls back to the default.
    EXPECT_EQ(RunWithCodePage("no-such-code-page", {"locale_codepage_name", "windows-1252"}), 0);
    EXPECT_EQ(RunWithCodePage("windows-1251", {"locale_codepage_name", "windows-1251"}), 0);
    EXPECT_NE(RunWithCodePage("windows-1251", {"locale_codepage_name", "windows-1252"}), 0);
}

TEST(CodePageSettingTest, OtherCodePagesCollateAndUpperCase) {
    EXPECT_EQ(RunWithCodePage("windows-1251", {"locale_codepage_cyrillic"}), 0);
    EXPECT_EQ(RunWithCodePage("Shift_JIS", {"locale_codepage_multibyte"}), 0);
}

} // namespace
} // namespace larder::os
