// The data header checks: a sound table passes, and each rule on its own
// refuses a table with its error.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/data/data_header_check.h"
#include "engine/data/record_format.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/table_creation.h"
#include "engine/types/field_types.h"

namespace larder {
namespace {

// Packed members cannot bind to the references the assertions take.
template <typename T>
T Unpacked(T Value) {
    return Value;
}

// Has a decimals argument for the BCD field of the sound table; the other fields leave it at 0.
TLarderFieldDefinition Field(const char* Name, uint8_t Type, uint8_t SubType = 0, uint16_t Length = 0,
                             uint8_t Decimals = 0) {
    return MakeFieldDesign(Name, Type, SubType, Length, Decimals);
}

// Holds the three inputs of the header checks. No file exists: FileSize is just a number, so a
// test can claim any length.
struct TTable {
    TLarderDataHeader Header{};
    std::vector<TLarderFieldDefinition> Defs;
    uint64_t FileSize = 0;

    // With the twelve fields of SoundTable this is 512 + 768 x 12 = 9728.
    uint64_t HeaderSize() const { return 512 + 768ull * Defs.size(); }
    // Sets the header's record count and the file size to hold N records.
    void Hold(int32_t Records) {
        // One past the last record: three records give 4, and an empty table gives 1.
        Header.NextEndingRecord = Records + 1;
        // Uses the definitions and the record length, so both must be in place before Hold is
        // called. The cast keeps the product in 64 bits.
        FileSize = HeaderSize() + uint64_t(Records) * Header.RecordLength;
    }
};

// A sound table of every kind of field with three records.
TTable SoundTable() {
    TTable T;
    // The rule cases change these fields by index, so reordering them or inserting one would make
    // a case break the wrong field. Indexes start at 0 but field numbers at 1: Defs[4] is field 5.
    T.Defs = {Field("ManCode", dtString, 0, 5),
              Field("Shade", dtString, stFixedChar, 3),
              Field("Born", dtDate),
              Field("Notes", dtBlob, stMemo),
              Field("Active", dtBoolean),
              Field("Qty", dtInteger),
              Field("Price", dtBcd, 0, 0, 2),
              Field("Stamp", dtTimeStamp),
              Field("At", dtTime),
              Field("Raw", dtBytes, 0, 4),
              Field("_Wide", dtString, stWideChar, 4),
              Field("\xC4rger", dtLargeInt)};
    // Defaults and limits are stored as text and checked against the field's type, so the sound
    // table carries some for several types.
    T.Defs[5].Default.Set("0");
    T.Defs[5].Minimum.Set("-5");
    T.Defs[5].Maximum.Set("100");
    T.Defs[2].Default.Set("CURRENT_DATE");
    T.Defs[7].Default.Set("CURRENT_TIME");
    T.Defs[6].Maximum.Set("99.99");
    T.Defs[0].Default.Set("any text at all");
    T.Defs[3].Compression = 6;
    // Assigns field numbers and offsets in T.Defs and returns the matching totals. The header is
    // filled from those totals, so it agrees with the definitions until a case breaks one side.
    const auto Shape = InstallFieldDefinitions(T.Defs);
    T.Header.VersionNum = 6;
    T.Header.FileSignature = StandardSignatureDigest;
    T.Header.FieldCount = Shape.FieldCount;
    T.Header.BlobFieldCount = Shape.BlobFieldCount;
    T.Header.RecordLength = Shape.RecordLength;
    // Any record from 1 to 3 would do; 0 would mean that no deleted record exists and leave the
    // range check without a value to accept.
    T.Header.NextFreeRecord = 2;
    T.Hold(3);
    return T;
}

// Stands in for the locales installed on the machine, so results don't depend on where the tests
// run. It returns false for 0 as well, yet the sound table with LocaleID 0 passes, so the check
// accepts 0 without needing this validator's consent.
const TLarderLocaleValidator OnlyUSEnglish = [](int32_t ID) { return ID == 0x0409; };

// Takes the table by non-const reference because the check writes derived sizes back into the
// definitions.
std::vector<TLarderHeaderProblem> Problems(TTable& T) {
    return FindDataHeaderProblems(T.Header, T.Defs, T.FileSize, OnlyUSEnglish);
}

TEST(DataHeaderCheck, SoundTablesPass) {
    TTable T = SoundTable();
    EXPECT_TRUE(Problems(T).empty());
    T.Header.LocaleID = 0x0409;
    EXPECT_TRUE(Problems(T).empty());

    TTable Empty = SoundTable();
    // Must be cleared along with the records, since record 2 no longer exists and would be
    // reported.
    Empty.Header.NextFreeRecord = 0;
    Empty.Hold(0);
    EXPECT_TRUE(Problems(Empty).empty()) << "an empty table: file size 512 + 768 x FieldCount";
    EXPECT_EQ(Empty.FileSize, 512u + 768u * 12u);

    TTable NoFields;
    // The 25 fixed bytes of a record, rounded up to 32. Version and signature stay zero here
    // without being reported; CheckFileVersion judges those separately.
    NoFields.Header.RecordLength = 32;
    NoFields.Hold(1);
    EXPECT_TRUE(Problems(NoFields).empty());
}

TEST(DataHeaderCheck, StoredSizesAreDerivedAgain) {
    TTable T = SoundTable();
    // Wrong derived values are replaced, not reported: a string of 5 characters gets back its size
    // of 6, and the BCD field its 2 decimals.
    T.Defs[0].DataSize = 999;
    T.Defs[6].DataDecimals = 9;
    EXPECT_TRUE(Problems(T).empty());
    EXPECT_EQ(Unpacked(T.Defs[0].DataSize), 6);
    EXPECT_EQ(+T.Defs[6].DataDecimals, 2);
}

// One rule to break. Break gets a sound table and changes one thing in it, so the reported problem
// can be traced to that change.
struct RuleCase {
    const char* Rule;
    const char* ReasonPart; // words of the reason this rule gives
    std::function<void(TTable&)> Break;
    // The error expected both on the first problem found and on the exception from
    // CheckDataHeader.
    uint16_t Code;
};

// Limits are tested one step past what is allowed, such as 1025 fields, a name of 61 characters or
// a wide string of 257. The record cases rest on the three records of SoundTable: a next ending
// record of 5 claims a fourth record, and a next free record of 4 points past the last one.
std::vector<RuleCase> RuleCases() {
    // Indexes and field numbers differ by one: giving Defs[4] the number 2 repeats that of
    // Defs[1], while Defs[11] should be 12 and gets the unused 13, which breaks only the rule on
    // positions.
    return {
        {"locale not installed", "locale", [](TTable& T) { T.Header.LocaleID = 0x0407; }, errLocaleNotAvailable},
        {"more than 1024 fields", "field count", [](TTable& T) { T.Header.FieldCount = 1025; }, errHeaderCorrupt},
        {"empty name", "name is not valid", [](TTable& T) { T.Defs[1].FieldName.Set(""); }, errHeaderCorrupt},
        {"name beginning with a digit", "name is not valid", [](TTable& T) { T.Defs[1].FieldName.Set("1Shade"); },
         errHeaderCorrupt},
        {"name beginning with a blank", "name is not valid", [](TTable& T) { T.Defs[1].FieldName.Set(" Shade"); },
         errHeaderCorrupt},
        {"name beginning with byte 255", "name is not valid", [](TTable& T) { T.Defs[1].FieldName.Set("\xFFShade"); },
         errHeaderCorrupt},
        {"name of 61 characters", "name is not valid", [](TTable& T) { T.Defs[1].FieldName.Length = 61; },
         errHeaderCorrupt},
        {"duplicate field number", "used twice", [](TTable& T) { T.Defs[4].FieldNum = 2; }, errHeaderCorrupt},
        {"duplicate name differing in case", "name is used twice", [](TTable& T) { T.Defs[4].FieldName.Set("SHADE"); },
         errHeaderCorrupt},
        {"duplicate name with trailing blanks", "name is used twice",
         [](TTable& T) { T.Defs[4].FieldName.Set("shade  "); }, errHeaderCorrupt},
        {"data type 0", "data type 0", [](TTable& T) { T.Defs[4].DataType = 0; }, errHeaderCorrupt},
        {"string longer than 512", "too long", [](TTable& T) { T.Defs[0].Length = 513; }, errHeaderCorrupt},
        {"wide string longer than 256", "too long", [](TTable& T) { T.Defs[10].Length = 257; }, errHeaderCorrupt},
        {"bytes longer than 512", "too long", [](TTable& T) { T.Defs[9].Length = 513; }, errHeaderCorrupt},
        {"length on an integer", "without a length", [](TTable& T) { T.Defs[5].Length = 4; }, errHeaderCorrupt},
        {"integer default that is no number", "default value", [](TTable& T) { T.Defs[5].Default.Set("abc"); },
         errHeaderCorrupt},
        {"integer minimum out of range", "minimum value", [](TTable& T) { T.Defs[5].Minimum.Set("2147483648"); },
         errHeaderCorrupt},
        {"date maximum that is no date", "maximum value", [](TTable& T) { T.Defs[2].Maximum.Set("2024-02-30"); },
         errHeaderCorrupt},
        {"time default CURRENT_DATE", "default value", [](TTable& T) { T.Defs[8].Default.Set("CURRENT_DATE"); },
         errHeaderCorrupt},
        {"boolean default that is no boolean", "default value", [](TTable& T) { T.Defs[4].Default.Set("yes"); },
         errHeaderCorrupt},
        {"BCD maximum that is no number", "maximum value", [](TTable& T) { T.Defs[6].Maximum.Set("1,5"); },
         errHeaderCorrupt},
        {"BLOB with a default", "default value", [](TTable& T) { T.Defs[3].Default.Set("x"); }, errHeaderCorrupt},
        {"decimals on a float", "decimals", [](TTable& T) { T.Defs[7].Decimals = 2; }, errHeaderCorrupt},
        {"offset out of place", "offset", [](TTable& T) { T.Defs[3].Offset += 1; }, errHeaderCorrupt},
        {"field number not its position", "at position", [](TTable& T) { T.Defs[11].FieldNum = 13; }, errHeaderCorrupt},
        {"BLOB field count that disagrees", "BLOB field count", [](TTable& T) { T.Header.BlobFieldCount = 2; },
         errHeaderCorrupt},
        {"BLOB compression above 9", "compression", [](TTable& T) { T.Defs[3].Compression = 10; }, errHeaderCorrupt},
        {"record length that disagrees", "record length", [](TTable& T) { T.Header.RecordLength += 8; },
         errHeaderCorrupt},
        {"file shorter than its definitions", "shorter", [](TTable& T) { T.FileSize = 600; }, errHeaderCorrupt},
        {"last counted record cut short", "whole record", [](TTable& T) { T.FileSize -= 1; }, errHeaderCorrupt},
        {"next ending record beyond the file", "next ending record", [](TTable& T) { T.Header.NextEndingRecord = 5; },
         errHeaderCorrupt},
        {"next free record beyond the file", "next free record", [](TTable& T) { T.Header.NextFreeRecord = 4; },
         errHeaderCorrupt},
        {"negative next free record", "next free record", [](TTable& T) { T.Header.NextFreeRecord = -1; },
         errHeaderCorrupt},
    };
}

// Bytes beyond the records the header counts are what a writer stopped
// before its header write leaves: reported, but the table opens.
TEST(DataHeaderCheck, BytesBeyondTheCountedRecordsAreReportedNotRefused) {
    struct TLeftoverCase {
        const char* Rule;
        const char* ReasonPart;
        std::function<void(TTable&)> Break;
    };
    // The first case adds one byte after the third record. The second lowers the next ending
    // record from 4 to 3, so the header counts two records while the file still holds three.
    const std::vector<TLeftoverCase> Cases = {
        {"part of a record beyond the last", "whole record", [](TTable& T) { T.FileSize += 1; }},
        {"a whole record beyond the last", "next ending record", [](TTable& T) { T.Header.NextEndingRecord = 3; }},
    };
    for (const TLeftoverCase& C : Cases) {
        SCOPED_TRACE(C.Rule);
        TTable T = SoundTable();
        C.Break(T);
        const auto Found = Problems(T);
        // Exactly one problem, so the leftover bytes don't set off another rule that would refuse
        // the table.
        ASSERT_EQ(Found.size(), 1u);
        EXPECT_TRUE(Found.front().Leftover);
        EXPECT_NE(Found.front().Reason.find(C.ReasonPart), std::string::npos) << Found.front().Reason;
        // CheckDataHeader raises no error when the problem found is marked as Leftover, unlike the
        // cases in RuleCases.
        EXPECT_NO_THROW(CheckDataHeader(T.Header, T.Defs, T.FileSize, OnlyUSEnglish, "Shades"));
    }
}

TEST(DataHeaderCheck, EachRuleRefusesWithItsError) {
    for (const RuleCase& C : RuleCases()) {
        SCOPED_TRACE(C.Rule);
        // Built anew for each case, so one broken rule can't hide or cause the result of the next.
        TTable T = SoundTable();
        C.Break(T);
        const auto Found = Problems(T);
        ASSERT_FALSE(Found.empty());
        // The first problem must have the code that CheckDataHeader raises, so the order in which
        // problems are found matters.
        EXPECT_EQ(Found.front().Code, C.Code);
        bool Named = false;
        // One change can break several rules, so the reason may stand anywhere in the list; only
        // the error code is tied to the first entry.
        for (const auto& P : Found) Named = Named || P.Reason.find(C.ReasonPart) != std::string::npos;
        EXPECT_TRUE(Named) << "first reason: " << Found.front().Reason;

        try {
            CheckDataHeader(T.Header, T.Defs, T.FileSize, OnlyUSEnglish, "Shades");
            // Reached only when CheckDataHeader returns normally, which would mean a broken table
            // was accepted.
            ADD_FAILURE() << "no error raised";
        } catch (const ELarderEngineError& E) {
            EXPECT_EQ(E.ErrorCode, C.Code);
            EXPECT_EQ(E.ErrorTableName, "Shades");
        }
    }
}

TEST(DataHeaderCheck, ValueTextsThatPass) {
    TTable T = SoundTable();
    T.Defs[7].Default.Set("CURRENT_TIMESTAMP");
    T.Defs[7].Minimum.Set("2000-01-01 08:30");
    // A timestamp field accepts CURRENT_DATE, while a time field refuses it, as the case for
    // Defs[8] in RuleCases shows.
    T.Defs[7].Maximum.Set("CURRENT_DATE");
    // Keywords are recognised in lower case too.
    T.Defs[8].Default.Set("current_time");
    T.Defs[8].Maximum.Set("11:59:59.999 PM");
    T.Defs[4].Default.Set("true");
    // The smallest 64-bit value, whose magnitude is one more than the largest positive value. A
    // parser that read the digits first and negated afterwards would overflow on it.
    T.Defs[11].Maximum.Set("-9223372036854775808");
    T.Defs[9].Default.Set("raw bytes as text");
    T.Defs[6].Minimum.Set("-0.5");
    // The message is evaluated only when the expectation fails, so front() isn't called on the
    // empty list of a passing table.
    EXPECT_TRUE(Problems(T).empty()) << Problems(T).front().Reason;
}

TEST(DataHeaderCheck, FileVersionAndSignature) {
    TMD5Digest Custom{};
    Custom.Bytes[0] = 0x42;
    TMD5Digest Foreign{};
    Foreign.Bytes[0] = 0x43;
    struct Case {
        uint8_t Version;
        TMD5Digest Signature;
        uint16_t Code;
    };
    // Version 6 needs the standard signature or the engine's own. Versions 5 and 0 give
    // errWrongVersion, and versions above 6 give errInvalidTableFile even when the signature is
    // one the engine accepts.
    const Case Cases[] = {
        {6, StandardSignatureDigest, 0},
        {6, Custom, 0},
        {6, Foreign, errInvalidTableFile},
        {5, StandardSignatureDigest, errWrongVersion},
        {0, StandardSignatureDigest, errWrongVersion},
        {7, StandardSignatureDigest, errInvalidTableFile},
        {255, Custom, errInvalidTableFile},
    };
    for (const Case& C : Cases) EXPECT_EQ(CheckFileVersion(C.Version, C.Signature, Custom), C.Code) << int(C.Version);
    // An engine with the standard signature accepts only standard files.
    EXPECT_EQ(CheckFileVersion(6, Custom, StandardSignatureDigest), errInvalidTableFile);
}

} // namespace
} // namespace larder
