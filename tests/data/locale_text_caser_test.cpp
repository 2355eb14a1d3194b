// Character case of stored strings under a table's locale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/data/locale_text_caser.h"
#include "engine/data/record_format.h"
#include "engine/types/field_types.h"

namespace larder {
namespace {

// Stores one string through PutFieldValue with a caser for the given locale and reads the bytes
// back, so case conversion is tested as a record sees it. The single field has its null flag at
// offset 25, hence the text at 26.
std::string Stored(uint32_t LocaleID, uint8_t CharCase, const std::string& Text) {
    TLarderFieldDefinition Defs[1] = {};
    Defs[0].FieldName.Set("S");
    Defs[0].DataType = dtString;
    Defs[0].Length = 20;
    Defs[0].CharCase = CharCase;
    const auto Shape = InstallFieldDefinitions(Defs);
    std::vector<uint8_t> Record(Shape.RecordLength, 0);
    const TLarderLocaleTextCaser Caser(LocaleID);
    PutFieldValue(Defs[0], Record.data(), Text.c_str(), {.Caser = &Caser});
    return std::string(reinterpret_cast<const char*>(Record.data() + 26));
}

TEST(LocaleTextCaser, CaseOfStoredTextKeepsItsLength) {
    // Code-page (windows-1252) bytes: Ä C4, ä E4, ß DF.
    struct Case {
        uint32_t Locale;
        uint8_t CharCase;
        const char* In;
        const char* Out;
    };
    // The literals are split after \xDF because the following "e" or "E" is a hex digit and would
    // otherwise join the escape. Turning ß into two letters would lengthen the text, so it stays
    // as it is.
    const Case Cases[] = {
        {0, fcUpperCase,
         "stra\xDF"
         "e \xE4",
         "STRA\xDF"
         "E \xC4"}, // ß has no single upper form
        {0, fcLowerCase, "MiX \xC4", "mix \xE4"},
        {0, fcNoChange, "MiX", "MiX"},
        {0x0409, fcUpperCase, "abc \xE4", "ABC \xC4"},
        {0x0407, fcLowerCase, "\xC4PFEL", "\xE4pfel"},
    };
    for (const Case& C : Cases) EXPECT_EQ(Stored(C.Locale, C.CharCase, C.In), C.Out) << C.In;
}

} // namespace
} // namespace larder
