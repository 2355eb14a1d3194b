// The one rule for names: upper case of ASCII and code-page letters, trimming,
// equality and order, and the ASCII-only rule of file-system names.
#include <gtest/gtest.h>

#include <string>

#include "engine/library/names.h"

namespace larder {
namespace {

TEST(Names, UpperCaseOfEveryByte) {
    for (int I = 0; I < 256; ++I) {
        const char C = static_cast<char>(I);
        const bool Letter = (I >= 'a' && I <= 'z') || (I >= 0xE0 && I <= 0xFE && I != 0xF7);
        const int Expected = Letter ? I - 0x20 : I;
        EXPECT_EQ(static_cast<unsigned char>(UpperCaseNameChar(C)), Expected) << "byte " << I;
        const int ExpectedFile = (I >= 'a' && I <= 'z') ? I - 0x20 : I;
        EXPECT_EQ(static_cast<unsigned char>(UpperCaseFileNameChar(C)), ExpectedFile) << "byte " << I;
    }
}

struct TNamePair {
    const char* A;
    const char* B;
    bool Same;     // SameName
    int Order;     // sign of CompareNames
    bool SameFile; // SameFileName
};

TEST(Names, CompareWithoutRegardToCase) {
    const TNamePair Cases[] = {
        {"Shades", "SHADES", true, 0, true},
        {"shades", "Shades", true, 0, true},
        {"", "", true, 0, true},
        {"\xC4rger", "\xE4rger", true, 0, false}, // Ä ä
        {"\xDE\xC0", "\xFE\xE0", true, 0, false}, // Þ À, þ à: the ends of the range
        {"a\xD7", "a\xF7", false, -1, false},     // × ÷ are no letters
        {"Stra\xDF"
         "e",
         "STRA\xDF"
         "E",
         true, 0, true},                     // ß has no single upper case
        {"\xDF", "\xFF", false, -1, false},  // ß, ÿ stay as they are
        {"\xFF", "\x9F", false, 1, false},   // ÿ is not Ÿ
        {"\xDF", "SS", false, 1, false},     // the length is kept
        {"Name", "Name ", false, -1, false}, // different lengths
        {"Nam", "Name", false, -1, false},
        {"Name", "Nam", false, 1, false},
        {"A_B", "AaB", false, 1, false}, // '_' after the letters once folded up
        {"Zeta", "alpha", false, 1, false},
        {"\xE4", "z", false, 1, false}, // code-page letters after ASCII
    };
    for (const TNamePair& C : Cases) {
        SCOPED_TRACE(std::string(C.A) + " / " + C.B);
        EXPECT_EQ(SameName(C.A, C.B), C.Same);
        EXPECT_EQ(SameName(C.B, C.A), C.Same);
        const int Order = CompareNames(C.A, C.B);
        EXPECT_EQ((Order > 0) - (Order < 0), C.Order);
        const int Back = CompareNames(C.B, C.A);
        EXPECT_EQ((Back > 0) - (Back < 0), -C.Order);
        EXPECT_EQ(SameFileName(C.A, C.B), C.SameFile);
        EXPECT_EQ(CompareFileNames(C.A, C.B) == 0, C.SameFile);
    }
}

TEST(Names, UpperCaseNameKeepsTheLength) {
    EXPECT_EQ(UpperCaseName("By\xE4rger \xDF\xFF\xF7 7_x"), "BY\xC4RGER \xDF\xFF\xF7 7_X");
    EXPECT_EQ(UpperCaseName(""), "");
}

TEST(Names, TrimRemovesBlanksAndControlCharacters) {
    const struct {
        const char* Text;
        const char* Trimmed;
    } Cases[] = {
        {"Shades", "Shades"},
        {"  Shades  ", "Shades"},
        {"\tShades\r\n", "Shades"},
        {" Two words ", "Two words"},
        {"   ", ""},
        {"", ""},
        {"\xA0Name\xA0", "\xA0Name\xA0"}, // the no-break space is no blank
    };
    for (const auto& C : Cases) EXPECT_EQ(TrimName(C.Text), C.Trimmed) << '"' << C.Text << '"';
}

TEST(Names, NameStartCharacters) {
    for (int I = 0; I < 256; ++I) {
        const bool Expected = (I >= 'A' && I <= 'Z') || (I >= 'a' && I <= 'z') || I == '_' || (I >= 128 && I <= 254);
        EXPECT_EQ(IsNameStartChar(static_cast<char>(I)), Expected) << "byte " << I;
    }
}

} // namespace
} // namespace larder
