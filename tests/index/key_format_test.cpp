// Index keys: the key form of every field type, nulls, case-insensitive and
// descending segments, the record ID suffix, locale collation, partial
// comparisons and the completion of partial keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/data/record_format.h"
#include "engine/index/key_format.h"
#include "engine/managers/engine_manager.h"
#include "engine/os/locale.h"
#include "engine/os/locale_services.h"
#include "engine/types/bcd.h"
#include "engine/types/field_types.h"
#include "tests/helpers/error_of.h"

namespace larder {
namespace {

constexpr uint32_t German = GermanLocaleID;
constexpr uint32_t GermanPhoneBook = GermanPhoneBookLocaleID;

// All fields share the name "F" because the tests address fields by their one-based number. Offset
// and DataSize stay zero here; they are valid only after TTable has passed the definition through
// InstallFieldDefinitions.
TLarderFieldDefinition Field(uint8_t Type, uint8_t SubType = 0, uint16_t Length = 0, uint8_t Decimals = 0) {
    TLarderFieldDefinition D{};
    D.FieldName.Set("F");
    D.DataType = Type;
    D.SubType = SubType;
    D.Length = Length;
    D.Decimals = Decimals;
    return D;
}

// Creates each locale once and keeps it for the whole run. The map's address ends up in
// TLarderKeyTable::CharMap, so the locales sit behind unique_ptr: growing the vector then moves
// only the pointers, not the locales.
const TLarderLocaleCharMap& CharMapOf(uint32_t LocaleID) {
    static std::vector<std::unique_ptr<TLarderLocale>> Locales;
    for (const auto& L : Locales)
        if (L->FID == LocaleID)
            return L->GetCharMap();
    Locales.push_back(std::make_unique<TLarderLocale>(Engine(), LocaleID, "L", "L"));
    return Locales.back()->GetCharMap();
}

struct TIndexShape {
    // One-based field numbers in key order, or a pseudo field such as KeyFieldRecordID.
    std::vector<uint16_t> Fields;
    // May be shorter than Fields; MakeIndex treats the missing entries as ascending.
    std::vector<bool> Descending = {};
    bool Unique = true;
    bool CaseInsensitive = false;
};

// Turns a shape into the stored form of an index definition. The count is narrowed to a byte and
// the entries go into fixed arrays without a check, so shapes must stay within what
// TLarderIndexDefinition holds. An empty shape gives a count of zero, which one test relies on.
TLarderIndexDefinition MakeIndex(const TIndexShape& Shape) {
    TLarderIndexDefinition D{};
    D.KeyUnique = Shape.Unique;
    D.KeyCaseInsensitive = Shape.CaseInsensitive;
    D.KeyFieldCount = static_cast<uint8_t>(Shape.Fields.size());
    for (size_t I = 0; I < Shape.Fields.size(); ++I) {
        D.KeyFields[I] = Shape.Fields[I];
        D.KeyDescendingFields[I] = I < Shape.Descending.size() && Shape.Descending[I];
    }
    return D;
}

// A table's fields laid out as a stored table has them, and records of it.
class TTable {
public:
    // InstallFieldDefinitions works on the member, not the moved-from parameter, because it fills
    // in the offsets and data sizes that Put and some tests later read from FFields.
    explicit TTable(std::vector<TLarderFieldDefinition> Fields) : FFields(std::move(Fields)) {
        FRecordLength = InstallFieldDefinitions(FFields).RecordLength;
    }

    // Builds the definition and prepares the format in one step. Errors from Prepare pass straight
    // through, which is how the refusal tests catch them with ErrorOf.
    TLarderKeyFormat Format(const TIndexShape& Shape, uint32_t LocaleID = 0, uint8_t IndexPos = 1) const {
        TLarderKeyFormat F;
        F.Prepare(MakeIndex(Shape), IndexPos, Table(LocaleID));
        return F;
    }
    // The locale chooses both the collation and the character map, and the two must belong
    // together: the fills write bytes from the map and the comparison then has to rank them lowest
    // or highest.
    TLarderKeyTable Table(uint32_t LocaleID) const {
        return {.Fields = FFields,
                .RecordLength = FRecordLength,
                .LocaleID = LocaleID,
                .CharMap = &CharMapOf(LocaleID),
                .TableName = "T"};
    }

    // The record starts as all zero bytes, so a field that is never put reads as null: its flag
    // byte is 0, and 1 means that a value is present.
    std::vector<uint8_t> Record(int32_t RecordID = 1) const {
        std::vector<uint8_t> R(FRecordLength, 0);
        SetRecordID(R.data(), RecordID);
        return R;
    }
    // Stores raw value bytes (DataSize of them; fewer are zero-filled).
    void Put(std::vector<uint8_t>& R, uint16_t FieldNum, const void* Value, size_t Size) const {
        // The value goes through a zero-filled buffer of exactly DataSize bytes, so a shorter
        // value gets zeros behind it, which also terminate a text, and a longer one is cut.
        // Fixed-character fields are stored with NoTrim; otherwise "A  " would lose the blanks its
        // expected key shows.
        const TLarderFieldDefinition& D = FFields[FieldNum - 1];
        std::vector<uint8_t> Buffer(D.DataSize, 0);
        std::memcpy(Buffer.data(), Value, std::min<size_t>(Size, D.DataSize));
        PutFieldValue(D, R.data(), Buffer.data(), {.NoTrim = D.SubType == stFixedChar});
    }
    // The size of T decides how many bytes are taken, so the argument must have the field's own
    // type. A small integer field needs an int16_t, hence the casts at such calls.
    template <typename T>
    void Put(std::vector<uint8_t>& R, uint16_t FieldNum, T Value) const {
        Put(R, FieldNum, &Value, sizeof(Value));
    }
    void PutText(std::vector<uint8_t>& R, uint16_t FieldNum, const std::string& Text) const {
        Put(R, FieldNum, Text.data(), Text.size());
    }
    // A null pointer in place of a value is what makes PutFieldValue store a null.
    void PutNull(std::vector<uint8_t>& R, uint16_t FieldNum) const {
        PutFieldValue(FFields[FieldNum - 1], R.data(), nullptr);
    }

    // Public because tests read offsets and widths from it, and one test damages an offset to
    // provoke an error.
    std::vector<TLarderFieldDefinition> FFields;
    uint16_t FRecordLength = 0;
};

// GetKeyValues writes into a buffer of the largest key size, and the result is then cut to
// KeySize. Comparing two of these vectors therefore compares exactly the bytes of the key.
std::vector<uint8_t> KeyOf(const TLarderKeyFormat& F, const std::vector<uint8_t>& Record) {
    std::vector<uint8_t> Key(KeyBufferSize, 0);
    F.GetKeyValues(Record.data(), Key.data());
    Key.resize(F.KeySize());
    return Key;
}

// Reads pairs of hex digits with optional blanks between pairs, so "01 7F" gives two bytes. Digits
// must come in pairs, since the pointer moves two characters at a time.
std::vector<uint8_t> Hex(const char* Text) {
    std::vector<uint8_t> B;
    for (const char* P = Text; *P;) {
        if (*P == ' ') {
            ++P;
            continue;
        }
        B.push_back(static_cast<uint8_t>(std::stoi(std::string(P, 2), nullptr, 16)));
        P += 2;
    }
    return B;
}

// Sign of CompareKeys over whole keys.
int Compare(const TLarderKeyFormat& F, const std::vector<uint8_t>& A, const std::vector<uint8_t>& B,
            size_t Length = SIZE_MAX) {
    // SIZE_MAX stands for the whole key because 0 is a length with a meaning of its own: comparing
    // no bytes makes any two keys equal.
    return F.CompareKeys(A.data(), B.data(), Length == SIZE_MAX ? F.KeySize() : Length);
}

using test::ErrorOf;

// A text that fails to convert is reported but does not stop the test; the value is returned as it
// stands.
TBcd Bcd(const char* Text, uint8_t Decimals) {
    TBcd B{};
    EXPECT_TRUE(StringToBcd(Text, Decimals, B)) << Text;
    return B;
}

// --- Key forms of every type ------------------------------------------------------

struct TKeyFormCase {
    const char* Name;
    TLarderFieldDefinition Definition;
    std::vector<uint8_t> Stored; // value bytes as the record holds them
    const char* Expected;        // the segment: null byte, then the key form
};

// Gives the bytes of a value in the host's own order, as a record holds them. The expected keys
// are written most significant byte first, so a byte swap that is left out shows up.
template <typename T>
std::vector<uint8_t> Stored(T Value) {
    std::vector<uint8_t> B(sizeof(T));
    std::memcpy(B.data(), &Value, sizeof(T));
    return B;
}

// No terminator is added; the zero fill in Put supplies it when the text is shorter than the
// field.
std::vector<uint8_t> StoredText(const std::string& Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

// Keys must sort as plain bytes. Signed integers are written high byte first with the sign bit
// flipped, so -1 (FF FF FF FF) becomes 7F FF FF FF and sorts below 0, which becomes 80 00 00 00.
// Non-negative doubles get the sign bit set and negative ones have all bits inverted: -1.0 is BF
// F0 and zeros, and keys as 40 0F FF and so on.
TEST(KeyFormTest, EveryTypeGivesItsOrderPreservingForm) {
    // BCD values are scaled by 10000 into a 64-bit integer and then treated like one: 1.5 becomes
    // 15000, which is 3A 98 at the end of the key. Strings take one byte more than their length
    // for the terminator, so a four-character field gives six bytes with the null byte.
    const std::vector<TKeyFormCase> Cases = {
        {"integer -1", Field(dtInteger), Stored<int32_t>(-1), "01 7F FF FF FF"},
        {"integer 0", Field(dtInteger), Stored<int32_t>(0), "01 80 00 00 00"},
        {"integer minimum", Field(dtInteger), Stored<int32_t>(INT32_MIN), "01 00 00 00 00"},
        {"integer maximum", Field(dtInteger), Stored<int32_t>(INT32_MAX), "01 FF FF FF FF"},
        {"integer 0x01020304", Field(dtInteger), Stored<int32_t>(0x01020304), "01 81 02 03 04"},
        {"auto-increment", Field(dtInteger, stAutoInc), Stored<int32_t>(5), "01 80 00 00 05"},
        {"date", Field(dtDate), Stored<int32_t>(693594), "01 80 0A 95 5A"},
        {"time", Field(dtTime), Stored<int32_t>(1000), "01 80 00 03 E8"},
        {"small integer -2", Field(dtSmallInt), Stored<int16_t>(-2), "01 7F FE"},
        {"small integer 0x1234", Field(dtSmallInt), Stored<int16_t>(0x1234), "01 92 34"},
        {"word", Field(dtWord), Stored<uint16_t>(0xFFFE), "01 FF FE"},
        {"boolean true", Field(dtBoolean), Stored<uint16_t>(1), "01 00 01"},
        {"boolean false", Field(dtBoolean), Stored<uint16_t>(0), "01 00 00"},
        {"large integer -1", Field(dtLargeInt), Stored<int64_t>(-1), "01 7F FF FF FF FF FF FF FF"},
        {"large integer 258", Field(dtLargeInt), Stored<int64_t>(258), "01 80 00 00 00 00 00 01 02"},
        {"float 1.0", Field(dtFloat), Stored<double>(1.0), "01 BF F0 00 00 00 00 00 00"},
        {"float -1.0", Field(dtFloat), Stored<double>(-1.0), "01 40 0F FF FF FF FF FF FF"},
        {"float +0.0", Field(dtFloat), Stored<double>(0.0), "01 80 00 00 00 00 00 00 00"},
        {"float -0.0", Field(dtFloat), Stored<double>(-0.0), "01 80 00 00 00 00 00 00 00"},
        {"money", Field(dtFloat, stMoney), Stored<double>(2.5), "01 C0 04 00 00 00 00 00 00"},
        {"time stamp", Field(dtTimeStamp), Stored<double>(86400000.0), "01 C1 94 99 70 00 00 00 00"},
        {"BCD 1.5", Field(dtBcd, 0, 0, 2), Stored(Bcd("1.5", 2)), "01 80 00 00 00 00 00 3A 98"},
        {"BCD -1", Field(dtBcd, 0, 0, 2), Stored(Bcd("-1", 2)), "01 7F FF FF FF FF FF D8 F0"},
        {"BCD empty", Field(dtBcd, 0, 0, 2), std::vector<uint8_t>(34, 0), "01 80 00 00 00 00 00 00 00"},
        {"bytes", Field(dtBytes, 0, 3), {0x00, 0xFF, 0x10}, "01 00 FF 10"},
        {"variable bytes", Field(dtVarBytes, 0, 2), {0xAB, 0x00}, "01 AB 00"},
        {"type 13 as bytes", Field(13, 0, 3), {0x01, 0x02, 0x03}, "01 01 02 03"},
        {"string", Field(dtString, 0, 4), StoredText("AB"), "01 41 42 00 00 00"},
        {"full string", Field(dtString, 0, 4), StoredText("ABCD"), "01 41 42 43 44 00"},
        {"fixed string keeps blanks", Field(dtString, stFixedChar, 4), StoredText("A  "), "01 41 20 20 00 00"},
        {"wide string", Field(dtString, stWideChar, 2), StoredText("xy"), "01 78 79 00 00 00"},
    };
    for (const TKeyFormCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TTable T({C.Definition});
        TLarderKeyFormat F = T.Format({.Fields = {1}});
        auto R = T.Record();
        T.Put(R, 1, C.Stored.data(), C.Stored.size());
        EXPECT_EQ(KeyOf(F, R), Hex(C.Expected));
        // The size is checked against the expected text and against KeyValueWidth separately. The
        // extra 1 is the null byte that leads each field's segment.
        EXPECT_EQ(F.KeySize(), Hex(C.Expected).size());
        EXPECT_EQ(F.KeySize(), KeyValueWidth(T.FFields[0]) + 1u);
    }
}

// A null integer and the integer 0 have the same value bytes, 80 00 00 00, and differ only in the
// leading null byte. Fixing the value bytes makes all nulls of a field produce one identical key.
TEST(KeyFormTest, NullSegmentsAreAZeroByteAndTheFormOfZeroedValueBytes) {
    const std::vector<std::pair<TLarderFieldDefinition, const char*>> Cases = {
        {Field(dtInteger), "00 80 00 00 00"},
        {Field(dtSmallInt), "00 80 00"},
        {Field(dtWord), "00 00 00"},
        {Field(dtFloat), "00 80 00 00 00 00 00 00 00"},
        {Field(dtBcd, 0, 0, 2), "00 80 00 00 00 00 00 00 00"},
        {Field(dtString, 0, 3), "00 00 00 00 00"},
        {Field(dtBytes, 0, 2), "00 00 00"},
    };
    for (const auto& [Definition, Expected] : Cases) {
        TTable T({Definition});
        TLarderKeyFormat F = T.Format({.Fields = {1}});
        auto R = T.Record();
        T.PutNull(R, 1);
        EXPECT_EQ(KeyOf(F, R), Hex(Expected)) << int(Definition.DataType);
    }
}

TEST(KeyFormTest, NullSortsBeforeTheSmallestValueAndAnEmptyStringKeysAsNull) {
    TTable T({Field(dtInteger), Field(dtString, 0, 10)});
    TLarderKeyFormat Ints = T.Format({.Fields = {1}});
    auto Null = T.Record(), Min = T.Record();
    T.PutNull(Null, 1);
    T.Put(Min, 1, INT32_MIN);
    // The null key is 00 80 00 00 00 and the minimum is 01 00 00 00 00. The first byte decides,
    // although the value bytes alone would order them the other way round.
    EXPECT_EQ(Compare(Ints, KeyOf(Ints, Null), KeyOf(Ints, Min)), -1);

    // Locale 0 compares strings as bytes, while German goes through the collation, so the rule for
    // nulls has to hold on both paths.
    for (uint32_t Locale : {0u, German}) {
        TLarderKeyFormat Texts = T.Format({.Fields = {2}}, Locale);
        auto Empty = T.Record(), Blank = T.Record(), Space = T.Record();
        T.PutText(Empty, 2, "");
        T.PutNull(Blank, 2);
        T.PutText(Space, 2, " ");
        EXPECT_EQ(KeyOf(Texts, Empty), KeyOf(Texts, Blank));
        EXPECT_EQ(KeyOf(Texts, Space), KeyOf(Texts, Blank)); // trimmed to empty
        auto A = T.Record();
        T.PutText(A, 2, "A");
        EXPECT_EQ(Compare(Texts, KeyOf(Texts, Blank), KeyOf(Texts, A)), -1);
    }
}

// Record ID and record hash have no null flag in the record, so their segments carry a constant 01
// in front. A record ID of -1 is used to show that the ID is encoded as a signed integer.
TEST(KeyFormTest, PseudoFieldsAreNeverNull) {
    TTable T({Field(dtInteger)});
    TLarderKeyFormat Auto = T.Format({.Fields = {KeyFieldRecordID}}, 0, PrimaryIndexPos);
    EXPECT_EQ(Auto.KeySize(), RecordIDSegmentSize);
    EXPECT_EQ(KeyOf(Auto, T.Record(-1)), Hex("01 7F FF FF FF"));

    TLarderKeyFormat Hash = T.Format({.Fields = {KeyFieldRecordHash}});
    auto R = T.Record();
    TMD5Digest Digest{};
    // The digest bytes rise from F0 to FF, so a swapped or missing byte would show. The hash is
    // copied into the key in its stored order.
    for (int I = 0; I < 16; ++I) Digest.Bytes[I] = static_cast<uint8_t>(0xF0 + I);
    SetRecordHash(R.data(), Digest);
    EXPECT_EQ(KeyOf(Hash, R), Hex("01 F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF"));
}

// The key holds ten-thousandths, so 1.00001 and 1.00002 both become 10000 and 1.0001 becomes
// 10001. Equal keys therefore do not prove equal values when a field has more than four decimals.
TEST(KeyFormTest, BcdKeysKeepFourDecimals) {
    TTable T({Field(dtBcd, 0, 0, 5)});
    TLarderKeyFormat F = T.Format({.Fields = {1}});
    auto A = T.Record(), B = T.Record(), C = T.Record();
    T.Put(A, 1, Bcd("1.00001", 5));
    T.Put(B, 1, Bcd("1.00002", 5));
    T.Put(C, 1, Bcd("1.0001", 5));
    EXPECT_EQ(KeyOf(F, A), KeyOf(F, B));
    EXPECT_EQ(Compare(F, KeyOf(F, A), KeyOf(F, C)), -1);
}

// Values too large for the scaled 64-bit integer are clamped to its end instead of wrapping round.
// 900000000000000 times 10000 is 9e18, still below the limit of about 9.22e18, so it must sort
// strictly below the clamped value.
TEST(KeyFormTest, BcdBeyondTheCurrencyRangeKeepsItsOrder) {
    TTable T({Field(dtBcd, 0, 0, 0)});
    TLarderKeyFormat F = T.Format({.Fields = {1}});
    auto Huge = T.Record(), Big = T.Record(), Tiny = T.Record(), Small = T.Record();
    T.Put(Huge, 1, Bcd("99999999999999999999", 0));
    T.Put(Big, 1, Bcd("900000000000000", 0));
    T.Put(Tiny, 1, Bcd("-99999999999999999999", 0));
    T.Put(Small, 1, Bcd("-900000000000000", 0));
    EXPECT_EQ(KeyOf(F, Huge), Hex("01 FF FF FF FF FF FF FF FF"));
    EXPECT_EQ(KeyOf(F, Tiny), Hex("01 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(Compare(F, KeyOf(F, Big), KeyOf(F, Huge)), -1);
    EXPECT_EQ(Compare(F, KeyOf(F, Tiny), KeyOf(F, Small)), -1);
}

// The encoders write only the value form, without a null byte: four bytes for an int32, eight for
// the others. Code that assembles a key from them has to supply the null byte itself.
TEST(KeyFormTest, EncodersMatchTheFormsBuiltFromRecords) {
    uint8_t Out[8];
    EncodeInt32Key(-1, Out);
    EXPECT_EQ(std::vector<uint8_t>(Out, Out + 4), Hex("7F FF FF FF"));
    EncodeInt64Key(INT64_MIN, Out);
    EXPECT_EQ(std::vector<uint8_t>(Out, Out + 8), Hex("00 00 00 00 00 00 00 00"));
    EncodeDoubleKey(-0.0, Out);
    std::vector<uint8_t> NegativeZero(Out, Out + 8);
    EncodeDoubleKey(0.0, Out);
    EXPECT_EQ(NegativeZero, std::vector<uint8_t>(Out, Out + 8));
}

// --- Order of keys equals order of values ----------------------------------------

template <typename T>
void ExpectKeyOrderIsValueOrder(const TTable& Table, const TLarderKeyFormat& F, const std::vector<T>& Values,
                                const std::function<int(const T&, const T&)>& ValueCompare,
                                const std::function<void(std::vector<uint8_t>&, const T&)>& Store) {
    // Keys are built once per value and then compared in pairs, so the cost of building grows with
    // the number of values and not with its square.
    std::vector<std::vector<uint8_t>> Keys;
    for (const T& V : Values) {
        auto R = Table.Record();
        Store(R, V);
        Keys.push_back(KeyOf(F, R));
    }
    // Compares every ordered pair, including each value with itself. This checks both directions
    // of a comparison as well as equality, not just a sorted sequence.
    for (size_t I = 0; I < Values.size(); ++I)
        for (size_t J = 0; J < Values.size(); ++J) {
            // ValueCompare must return exactly -1, 0 or 1, because the result is tested for
            // equality with what CompareKeys returns and not just for its sign.
            const int Expected = ValueCompare(Values[I], Values[J]);
            ASSERT_EQ(Compare(F, Keys[I], Keys[J]), Expected) << I << " " << J;
            // A descending segment reverses the order.
        }
}

// Uses only the less-than operator and gives exactly -1, 0 or 1. A NaN would compare equal to
// everything, so the value lists must not contain one.
template <typename T>
int Cmp(const T& A, const T& B) {
    return A < B ? -1 : (B < A ? 1 : 0);
}

TEST(KeyOrderTest, RandomValuesOfEveryNumericTypeSortByValue) {
    // The fixed seed makes each run use the same values, so a failing pair of indexes can be
    // reproduced.
    std::mt19937_64 Random(42);
    constexpr int Count = 120;
    // T is deduced from the vector and must be the stored type of the field, since Put copies
    // sizeof(T) bytes. The same values are run ascending and descending, and the descending run
    // expects the negated result.
    auto Run = [&]<typename T>(uint8_t Type, uint8_t SubType, std::vector<T> Values) {
        SCOPED_TRACE(int(Type));
        TTable Table({Field(Type, SubType)});
        for (bool Descending : {false, true}) {
            TLarderKeyFormat F = Table.Format({.Fields = {1}, .Descending = {Descending}});
            ExpectKeyOrderIsValueOrder<T>(
                Table, F, Values, [&](const T& A, const T& B) { return Descending ? -Cmp(A, B) : Cmp(A, B); },
                [&](std::vector<uint8_t>& R, const T& V) { Table.Put(R, 1, V); });
        }
    };
    // The argument is a dummy that only selects T. The extremes and the values around zero come
    // first, because a wrong sign bit shows there; the rest are the low bits of random numbers.
    auto Ints = [&]<typename T>(T) {
        std::vector<T> V = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(0), T(1)};
        // For an unsigned type T(-1) would only repeat the maximum.
        if constexpr (std::is_signed_v<T>)
            V.push_back(T(-1));
        while (V.size() < Count) V.push_back(static_cast<T>(Random()));
        return V;
    };
    Run(dtInteger, 0, Ints(int32_t{}));
    Run(dtDate, 0, Ints(int32_t{}));
    Run(dtTime, 0, Ints(int32_t{}));
    Run(dtSmallInt, 0, Ints(int16_t{}));
    Run(dtWord, 0, Ints(uint16_t{}));
    Run(dtLargeInt, 0, Ints(int64_t{}));
    // Only two values exist, so the duplicates are there to produce equal keys from different
    // records.
    std::vector<uint16_t> Booleans = {0, 1, 1, 0};
    Run(dtBoolean, 0, Booleans);

    // Infinities and the smallest denormals are the ends and the centre of the range: the two
    // denormals are the nearest neighbours of zero and must stay on their own sides of it.
    std::vector<double> Doubles = {-1.5,
                                   -0.5,
                                   0.0,
                                   0.5,
                                   1e300,
                                   -1e300,
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::denorm_min(),
                                   -std::numeric_limits<double>::denorm_min()};
    // The factor runs from 1e-20 to 1e19, which spreads the random values over many exponents.
    // Values drawn from one narrow range would mostly test the mantissa.
    std::uniform_real_distribution<double> Unit(-1.0, 1.0);
    while (Doubles.size() < Count) Doubles.push_back(Unit(Random) * std::pow(10.0, int(Random() % 40) - 20));
    Run(dtFloat, 0, Doubles);
    Run(dtTimeStamp, 0, Doubles);
}

// Inverting all bits of -0.0 would give 7F FF and so on, directly below the key of +0.0. Both
// zeros must give one key, or a lookup of 0 would miss records that hold -0.0.
TEST(KeyOrderTest, MinusZeroAndPlusZeroAreOneKey) {
    TTable T({Field(dtFloat)});
    TLarderKeyFormat F = T.Format({.Fields = {1}});
    auto A = T.Record(), B = T.Record(), C = T.Record(), D = T.Record();
    T.Put(A, 1, -0.0);
    T.Put(B, 1, 0.0);
    T.Put(C, 1, -1.5);
    T.Put(D, 1, -0.5);
    EXPECT_EQ(Compare(F, KeyOf(F, A), KeyOf(F, B)), 0);
    // Of two negative numbers the one with the larger magnitude has the larger bit pattern, so
    // this pair fails if negatives only have their sign bit flipped.
    EXPECT_EQ(Compare(F, KeyOf(F, C), KeyOf(F, D)), -1);
    EXPECT_EQ(Compare(F, KeyOf(F, D), KeyOf(F, B)), -1);
}

TEST(KeyOrderTest, RandomBcdValuesSortByValue) {
    std::mt19937 Random(7);
    // The last two are the ends of the 64-bit range in ten-thousandths. The comparison below reads
    // texts as doubles, which are coarse at that size, but this does no harm because the random
    // values stay below a million.
    std::vector<std::string> Texts = {"0", "-0.0001", "0.0001", "-922337203685477.5807", "922337203685477.5807"};
    while (Texts.size() < 100) {
        // The fraction is written without leading zeros, so 5 gives ".5" and not ".0005". This
        // does not matter, since the key and the expected order are both read from the same text.
        std::string S =
            (Random() % 2 ? "-" : "") + std::to_string(Random() % 1000000) + "." + std::to_string(Random() % 10000);
        Texts.push_back(S);
    }
    TTable T({Field(dtBcd, 0, 0, 4)});
    TLarderKeyFormat F = T.Format({.Fields = {1}});
    ExpectKeyOrderIsValueOrder<std::string>(
        T, F, Texts, [](const std::string& A, const std::string& B) { return Cmp(std::stod(A), std::stod(B)); },
        [&](std::vector<uint8_t>& R, const std::string& V) { T.Put(R, 1, Bcd(V.c_str(), 4)); });
}

// Returns texts that are non-empty and have no trailing blanks. The fixed texts come first and
// ignore MaxLength, so the result never has fewer than these eight and fields should hold at least
// three characters.
std::vector<std::string> RandomTexts(std::mt19937& Random, size_t Count, size_t MaxLength) {
    // The literal is split because a hex escape takes in all hex digits that follow it, and "a"
    // and "e" are such digits. The two letters appear twice to make "ae" next to umlauts more
    // likely. The high bytes are windows-1252 letters.
    const std::string Alphabet = "abcAB Z-\xE4\xC4\xFC\xDC\xDF"
                                 "ae";
    std::vector<std::string> Texts = {"A", "AB", "ABC", "abc", "ab", "\xE4", "ae", "a\xE4"};
    while (Texts.size() < Count) {
        std::string S;
        // Trailing blanks are removed below because storing a text trims them, and the expected
        // order is computed from the text given here. A text of blanks alone becomes empty and is
        // dropped.
        const size_t Length = 1 + Random() % MaxLength;
        for (size_t I = 0; I < Length; ++I) S += Alphabet[Random() % Alphabet.size()];
        while (!S.empty() && S.back() == ' ') S.pop_back();
        if (!S.empty())
            Texts.push_back(S);
    }
    return Texts;
}

// Under a locale the reference is the system's own comparison with the ckKey flags, so the test
// demands agreement with the collation and not one particular order of the letters.
TEST(KeyOrderTest, StringsSortBytewiseUnderLocaleZeroAndByCollationUnderALocale) {
    std::mt19937 Random(3);
    const std::vector<std::string> Texts = RandomTexts(Random, 90, 6);
    TTable T({Field(dtString, 0, 8)});
    auto Store = [&](std::vector<uint8_t>& R, const std::string& V) { T.PutText(R, 1, V); };
    ExpectKeyOrderIsValueOrder<std::string>(
        T, T.Format({.Fields = {1}}), Texts,
        [](const std::string& A, const std::string& B) {
            const int C = std::strcmp(A.c_str(), B.c_str()); // unsigned bytes, the terminator lowest
            return C < 0 ? -1 : (C > 0 ? 1 : 0);
        },
        Store);
    for (uint32_t Locale : {German, GermanPhoneBook}) {
        // A system may lack a collation, above all the phone book one. The loop then moves on, so
        // the other locale is still tested.
        if (!os::IsValidLocale(Locale))
            continue;
        SCOPED_TRACE(Locale);
        ExpectKeyOrderIsValueOrder<std::string>(
            T, T.Format({.Fields = {1}}, Locale), Texts,
            [&](const std::string& A, const std::string& B) {
                const int C = os::CompareString(Locale, os::ckKey, A, B);
                return C < 0 ? -1 : (C > 0 ? 1 : 0);
            },
            Store);
    }
}

TEST(KeyOrderTest, UncollatedKeysCompareAsUnsignedBytesAtEveryLengthAndCut) {
    // Keys of one to forty bytes (a bytes field after its null byte), pairs
    // that differ in one byte anywhere, with high bytes, cut at every length.
    std::mt19937 Random(11);
    // With the null byte in front, a width of 1 to 39 gives keys of 2 to 40 bytes; the cuts below
    // add the length of one byte.
    for (uint16_t Width = 1; Width <= 39; ++Width) {
        SCOPED_TRACE(Width);
        TTable T({Field(dtBytes, 0, Width)});
        const TLarderKeyFormat F = T.Format({.Fields = {1}});
        const size_t Size = F.KeySize();
        for (int Pair = 0; Pair < 40; ++Pair) {
            std::vector<uint8_t> A(Size), B;
            // About a quarter of the bytes lie from 0x80 to 0xFF and the others from 0 to 2. High
            // bytes expose a signed comparison, and the small range of the others makes long runs
            // of similar bytes likely. The null byte is random too, since this comparison treats
            // it like any other.
            for (uint8_t& Byte : A) Byte = uint8_t(Random() % 4 == 0 ? 0x80 + Random() % 128 : Random() % 3);
            B = A;
            const size_t At = Random() % Size;
            // Adds 1 to 255 modulo 256, so the byte is certain to change. A cut of At bytes or
            // fewer must then compare equal, and any longer cut must not.
            B[At] = uint8_t(B[At] + 1 + Random() % 255);
            for (size_t Cut = 1; Cut <= Size; ++Cut) {
                const int M = std::memcmp(A.data(), B.data(), Cut);
                const int Expected = M < 0 ? -1 : (M > 0 ? 1 : 0);
                ASSERT_EQ(F.CompareKeys(A.data(), B.data(), Cut), Expected) << "at " << At << " cut " << Cut;
                // Swapping the arguments must negate the result; this catches an error that
                // affects only one operand.
                ASSERT_EQ(F.CompareKeys(B.data(), A.data(), Cut), -Expected) << "at " << At << " cut " << Cut;
            }
        }
    }
}

TEST(KeyFormTest, StringSegmentsEndAtTheTerminatorWhateverFollowsIt) {
    // Every text length in fields of every width up to 24, texts of bytes
    // that look like zeros to a careless word test (0x01, 0x80, 0xFF), and
    // garbage after the terminator: the key holds the text, then zeros.
    const uint8_t Pattern[] = {0x01, 0x80, 0xFF, 0x01, 0x01, 0x7F, 0x81, 0x01};
    for (uint16_t Width = 1; Width <= 24; ++Width) {
        TTable T({Field(dtString, 0, Width)});
        const TLarderKeyFormat F = T.Format({.Fields = {1}});
        const TLarderFieldDefinition& D = T.FFields[0];
        for (uint16_t Length = 0; Length <= Width; ++Length) {
            SCOPED_TRACE(std::to_string(Width) + "/" + std::to_string(Length));
            std::vector<uint8_t> R = T.Record();
            // The record is written directly, since PutFieldValue takes care of the bytes itself
            // and would not leave garbage behind the terminator. The flag byte stands at the
            // field's offset and the value starts one byte later.
            R[D.Offset] = 1; // not null
            uint8_t* Value = R.data() + D.Offset + 1;
            // 0xEE fills the whole value first; whatever the text and its terminator do not
            // overwrite must not reach the key.
            for (uint16_t I = 0; I < D.DataSize; ++I) Value[I] = 0xEE;
            for (uint16_t I = 0; I < Length; ++I) Value[I] = Pattern[I % sizeof Pattern];
            // A text that fills all value bytes leaves no room for a terminator, so the reading
            // must also stop at the end of the field.
            if (Length < D.DataSize)
                Value[Length] = 0;
            std::vector<uint8_t> Expected(F.KeySize(), 0);
            // The null byte stays 1 even for length 0, because the record says the field is not
            // null. An empty text put through PutText behaves differently and keys as null.
            Expected[0] = 1;
            for (uint16_t I = 0; I < Length; ++I) Expected[1 + I] = Pattern[I % sizeof Pattern];
            EXPECT_EQ(KeyOf(F, R), Expected);
        }
    }
}

TEST(KeyOrderTest, TextEdgeCasesUnderLocaleZero) {
    TTable T({Field(dtString, 0, 10)});
    TLarderKeyFormat F = T.Format({.Fields = {1}});
    TLarderKeyFormat Insensitive = T.Format({.Fields = {1}, .CaseInsensitive = true});
    auto AB = T.Record(), ABC = T.Record(), Lower = T.Record();
    T.PutText(AB, 1, "AB");
    T.PutText(ABC, 1, "ABC");
    T.PutText(Lower, 1, "abc");
    // After "AB" the shorter key has a zero byte where the longer one has 'C', so a prefix sorts
    // before its extensions.
    EXPECT_EQ(Compare(F, KeyOf(F, AB), KeyOf(F, ABC)), -1);
    EXPECT_EQ(Compare(F, KeyOf(F, Lower), KeyOf(F, ABC)), 1);
    // The key itself holds the upper-case letters, so equal texts give identical bytes and the
    // comparison needs no knowledge of case. The original spelling cannot be recovered from such a
    // key.
    EXPECT_EQ(KeyOf(Insensitive, Lower), KeyOf(Insensitive, ABC));
    EXPECT_EQ(KeyOf(Insensitive, Lower), Hex("01 41 42 43 00 00 00 00 00 00 00 00"));
}

TEST(KeyOrderTest, GermanAndPhoneBookOrderOfUmlauts) {
    TTable T({Field(dtString, 0, 20)});
    auto Mueller = T.Record(), Muller = T.Record(), UMueller = T.Record();
    T.PutText(Mueller, 1, "Mueller");
    T.PutText(Muller, 1, "Muller");
    T.PutText(UMueller, 1, "M\xFCller"); // Müller in windows-1252

    TLarderKeyFormat Ansi = T.Format({.Fields = {1}});
    EXPECT_EQ(Compare(Ansi, KeyOf(Ansi, UMueller), KeyOf(Ansi, Muller)), 1); // 0xFC after 'u'

    // Accents are ignored: ü sorts as u.
    TLarderKeyFormat G = T.Format({.Fields = {1}}, German);
    EXPECT_EQ(Compare(G, KeyOf(G, UMueller), KeyOf(G, Muller)), 0);
    // With ü taken as u, the fourth letters decide: "Mul" comes after "Mue".
    EXPECT_EQ(Compare(G, KeyOf(G, UMueller), KeyOf(G, Mueller)), 1);

    // Segments that collate equal leave the decision to the next field.
    TTable Two({Field(dtString, 0, 20), Field(dtInteger)});
    auto First = Two.Record(), Second = Two.Record();
    Two.PutText(First, 1, "M\xFCller");
    Two.Put(First, 2, 2);
    Two.PutText(Second, 1, "Muller");
    Two.Put(Second, 2, 1);
    TLarderKeyFormat G2 = Two.Format({.Fields = {1, 2}}, German);
    // The umlaut record has the larger number. The strings collate equal although their bytes
    // differ, so the integers 2 and 1 decide; cut after the first field, the same keys compare
    // equal.
    EXPECT_EQ(Compare(G2, KeyOf(G2, First), KeyOf(G2, Second)), 1);
    EXPECT_EQ(Compare(G2, KeyOf(G2, First), KeyOf(G2, Second), G2.GetKeyLength(1)), 0);

    // The checks above do not need this collation, so the test is skipped only from here on.
    if (!os::IsValidLocale(GermanPhoneBook))
        GTEST_SKIP() << "no phone book collation";
    // The phone book spells ü as ue.
    TLarderKeyFormat P = T.Format({.Fields = {1}}, GermanPhoneBook);
    // Read as "Mueller", the umlaut form equals that spelling and sorts before "Muller", the
    // reverse of the German result above.
    EXPECT_EQ(Compare(P, KeyOf(P, UMueller), KeyOf(P, Mueller)), 0);
    EXPECT_EQ(Compare(P, KeyOf(P, UMueller), KeyOf(P, Muller)), -1);
}

TEST(KeyOrderTest, CaseInsensitiveKeysUseTheLocalesUpperCase) {
    TTable T({Field(dtString, 0, 10)});
    auto Lower = T.Record(), Upper = T.Record(), Sharp = T.Record();
    T.PutText(Lower, 1, "m\xFCller");
    T.PutText(Upper, 1, "M\xDCLLER");
    // The literal is split before "e" because that letter is a hex digit and would become part of
    // the escape.
    T.PutText(Sharp, 1,
              "stra\xDF"
              "e");
    for (uint32_t Locale : {0u, German}) {
        TLarderKeyFormat F = T.Format({.Fields = {1}, .CaseInsensitive = true}, Locale);
        // Identical bytes are demanded and not just a comparison result of 0: FC must have been
        // turned into DC when the key was built, with locale 0 as well.
        EXPECT_EQ(KeyOf(F, Lower), KeyOf(F, Upper));
        // ß has no single upper-case letter in the code page and stays.
        EXPECT_EQ(KeyOf(F, Sharp), Hex("01 53 54 52 41 DF 45 00 00 00 00 00"));
        // Comparison itself stays case-sensitive.
        TLarderKeyFormat Sensitive = T.Format({.Fields = {1}}, Locale);
        EXPECT_NE(Compare(Sensitive, KeyOf(Sensitive, Lower), KeyOf(Sensitive, Upper)), 0);
    }
}

// --- Descending segments and the record ID suffix ---------------------------------

TEST(KeyOrderTest, DescendingReversesItsSegmentOnly) {
    TTable T({Field(dtInteger), Field(dtString, 0, 6), Field(dtInteger)});
    struct TRow {
        int32_t A;
        const char* B; // nullptr: null
        int32_t C;
    };
    // The rows contain pairs that differ only in the last field, pairs that differ in the nullness
    // of the middle one, and negative numbers, so each rule of the expected order decides some
    // pair.
    const std::vector<TRow> Rows = {{1, "x", 1},     {1, "x", 2},  {1, "y", 1},  {1, nullptr, 5}, {2, "x", 1},
                                    {2, nullptr, 0}, {-3, "y", 9}, {-3, "a", 9}, {2, "x", -4}};
    for (uint32_t Locale : {0u, German}) {
        TLarderKeyFormat F = T.Format({.Fields = {1, 2, 3}, .Descending = {true, false, true}}, Locale);
        std::vector<std::vector<uint8_t>> Keys;
        for (const TRow& Row : Rows) {
            auto R = T.Record();
            T.Put(R, 1, Row.A);
            if (Row.B)
                T.PutText(R, 2, Row.B);
            else
                T.PutNull(R, 2);
            T.Put(R, 3, Row.C);
            Keys.push_back(KeyOf(F, R));
        }
        // Repeats the intended order field by field: a later field counts only when all earlier
        // ones tie. For example {2, "x", 1} comes before {1, "x", 1} because the first field
        // descends, and {1, "x", 2} before {1, "x", 1} because the third does.
        auto Expected = [](const TRow& X, const TRow& Y) {
            if (X.A != Y.A)
                return X.A > Y.A ? -1 : 1; // descending
            const bool NX = !X.B, NY = !Y.B;
            if (NX != NY)
                return NX ? -1 : 1; // ascending: null first
            // Two nulls tie and fall through to the third field. The strings are single lower-case
            // letters, so strcmp gives the right order for the German collation too.
            if (!NX) {
                const int S = std::strcmp(X.B, Y.B);
                if (S != 0)
                    return S < 0 ? -1 : 1;
            }
            if (X.C != Y.C)
                return X.C > Y.C ? -1 : 1; // descending
            return 0;
        };
        for (size_t I = 0; I < Rows.size(); ++I)
            for (size_t J = 0; J < Rows.size(); ++J)
                EXPECT_EQ(Compare(F, Keys[I], Keys[J]), Expected(Rows[I], Rows[J])) << Locale << " " << I << " " << J;
    }
}

TEST(KeyOrderTest, NullSortsAfterValuesInADescendingField) {
    TTable T({Field(dtString, 0, 5)});
    for (uint32_t Locale : {0u, German}) {
        TLarderKeyFormat F = T.Format({.Fields = {1}, .Descending = {true}}, Locale);
        auto Null = T.Record(), Value = T.Record();
        T.PutNull(Null, 1);
        T.PutText(Value, 1, "A");
        // The reversal covers the null byte as well as the value. Reversing the value bytes alone
        // would leave nulls in front.
        EXPECT_EQ(Compare(F, KeyOf(F, Null), KeyOf(F, Value)), 1);
    }
}

TEST(KeyOrderTest, NonUniqueKeysEndInTheRecordIDAndTieInItsOrder) {
    TTable T({Field(dtString, 0, 4)});
    for (uint32_t Locale : {0u, German}) {
        // A descending field: the suffix still ascends.
        TLarderKeyFormat F = T.Format({.Fields = {1}, .Descending = {true}, .Unique = false}, Locale);
        // The 6 is one null byte, four characters and the terminator. FieldsLength excludes the
        // suffix, so it is the length to use when duplicates should compare equal.
        EXPECT_EQ(F.KeySize(), 6u + KeySuffixSize);
        EXPECT_EQ(F.FieldsLength(), 6u);
        auto First = T.Record(7), Second = T.Record(300), Other = T.Record(1);
        T.PutText(First, 1, "ab");
        T.PutText(Second, 1, "ab");
        T.PutText(Other, 1, "aa");
        const auto K1 = KeyOf(F, First), K2 = KeyOf(F, Second), K3 = KeyOf(F, Other);
        // The suffix is the record ID in integer key form without a null byte, and it makes each
        // key of a non-unique index distinct.
        EXPECT_EQ(std::vector<uint8_t>(K1.end() - 4, K1.end()), Hex("80 00 00 07"));
        EXPECT_EQ(Compare(F, K1, K2), -1);
        EXPECT_EQ(Compare(F, K2, K1), 1);
        EXPECT_EQ(Compare(F, K1, K2, F.FieldsLength()), 0);
        // "aa" comes after "ab" descending, whatever the record IDs.
        EXPECT_EQ(Compare(F, K3, K2), 1);
        // Both records hold "ab", so the record matches the other's key over the fields alone.
        // Over the full size the IDs 300 and 7 differ and the match fails.
        EXPECT_TRUE(F.RecordMatchesKey(Second.data(), K1.data(), F.FieldsLength()));
        EXPECT_FALSE(F.RecordMatchesKey(Second.data(), K1.data(), F.KeySize()));
    }
}

// --- Partial comparisons and completion ------------------------------------------

TEST(KeyPartialTest, ACutInsideAStringComparesItsFirstCharacters) {
    TTable T({Field(dtString, 0, 30), Field(dtInteger)});
    for (uint32_t Locale : {0u, German}) {
        SCOPED_TRACE(Locale);
        TLarderKeyFormat F = T.Format({.Fields = {1, 2}}, Locale);
        auto Smith = T.Record(), Smythe = T.Record(), Sm = T.Record();
        T.PutText(Smith, 1, "SMITH");
        T.Put(Smith, 2, 1);
        T.PutText(Smythe, 1, "SMYTHE");
        T.Put(Smythe, 2, 2);
        T.PutText(Sm, 1, "SM");
        const auto A = KeyOf(F, Smith), B = KeyOf(F, Smythe), S = KeyOf(F, Sm);
        // No whole field and two characters give 3 bytes: the null byte and "SM".
        EXPECT_EQ(F.GetSearchKeyLength(0, 2), 3u);
        EXPECT_EQ(Compare(F, A, B, F.GetSearchKeyLength(0, 2)), 0);
        EXPECT_EQ(Compare(F, S, A, F.GetSearchKeyLength(0, 2)), 0);
        // One more character brings 'I' against 'Y' into the comparison. In the line after it, the
        // key of "SM" has its terminator at that place and so sorts below "SMI".
        EXPECT_EQ(Compare(F, A, B, F.GetSearchKeyLength(0, 3)), -1);
        EXPECT_EQ(Compare(F, S, A, F.GetSearchKeyLength(0, 3)), -1);
        // Only the null byte: any two values agree.
        EXPECT_EQ(Compare(F, A, B, 1), 0);
        // Whole first field, then the second decides.
        EXPECT_EQ(F.GetKeyLength(1), 32u);
        EXPECT_EQ(Compare(F, A, B, F.GetKeyLength(1)), -1);
        EXPECT_EQ(Compare(F, A, A, F.GetKeyLength(1)), 0);
        EXPECT_EQ(F.GetKeyLength(2), F.KeySize());
        EXPECT_EQ(F.GetKeyLength(9), F.KeySize());
        EXPECT_EQ(Compare(F, A, A, 0), 0);
        EXPECT_EQ(Compare(F, A, B, 0), 0);
    }
}

// The first field takes 5 bytes: null byte, three characters and terminator. Asking for 50
// characters must stop there, or the cut would reach into the integer. With both fields given
// whole, no partial field is left and the 3 is ignored.
TEST(KeyPartialTest, SearchLengthStaysInsideThePartialField) {
    TTable T({Field(dtString, 0, 3), Field(dtInteger)});
    TLarderKeyFormat F = T.Format({.Fields = {1, 2}});
    EXPECT_EQ(F.GetSearchKeyLength(0, 2), 3u);
    EXPECT_EQ(F.GetSearchKeyLength(0, 50), 5u);
    EXPECT_EQ(F.GetSearchKeyLength(1, 0), 5u);
    EXPECT_EQ(F.GetSearchKeyLength(2, 3), F.KeySize());
}

TEST(KeyFillTest, SmPrefixFillsBracketSmithAndSmythe) {
    TTable T({Field(dtString, 0, 30)}); // width 31
    for (uint32_t Locale : {0u, German}) {
        SCOPED_TRACE(Locale);
        for (bool Descending : {false, true}) {
            TLarderKeyFormat F = T.Format({.Fields = {1}, .Descending = {Descending}}, Locale);
            auto Sm = T.Record();
            T.PutText(Sm, 1, "SM");
            // Both bounds start from the same key. The fills keep the first 3 bytes and overwrite
            // the rest, including the terminator that would otherwise limit the prefix to exactly
            // "SM".
            auto Low = KeyOf(F, Sm), High = KeyOf(F, Sm);
            const size_t Length = F.GetSearchKeyLength(0, 2);
            F.FillKeyLow(Low.data(), Length);
            F.FillKeyHigh(High.data(), Length);
            // In a descending index the low bound is still the first in key order, but smaller
            // names now lie beyond the high one. The factor turns the order of names into that
            // order.
            const int Order = Descending ? -1 : 1;
            for (const char* Name : {"SM", "SMITH", "SMYTHE", "SMZZZZ", "SM\xFF"}) {
                auto R = T.Record();
                T.PutText(R, 1, Name);
                EXPECT_LE(Compare(F, Low, KeyOf(F, R)), 0) << Name;
                EXPECT_GE(Compare(F, High, KeyOf(F, R)), 0) << Name;
            }
            for (const char* Name : {"SL", "SN", "SLZZ", "SMA"}) {
                auto R = T.Record();
                T.PutText(R, 1, Name);
                const bool Inside = std::string(Name).starts_with("SM");
                if (Inside)
                    continue;
                // Side is -1 for a name that comes before the range in key order and 1 for one
                // after it. "SL" ascending gives -1, so Low is compared and must be greater;
                // descending it gives 1 and High must be smaller.
                const int Side = (std::string(Name) < "SM" ? -1 : 1) * Order;
                EXPECT_EQ(Compare(F, Side < 0 ? Low : High, KeyOf(F, R)), -Side) << Name;
            }
            // Both names are longer than the prefix, so the bounds must lie strictly outside them.
            if (!Descending) {
                auto Smith = T.Record(), Smythe = T.Record();
                T.PutText(Smith, 1, "SMITH");
                T.PutText(Smythe, 1, "SMYTHE");
                EXPECT_EQ(Compare(F, Low, KeyOf(F, Smith)), -1);
                EXPECT_EQ(Compare(F, High, KeyOf(F, Smythe)), 1);
            }
        }
    }
}

TEST(KeyFillTest, FillsUseTheCharacterMapForStringsOnly) {
    TTable T({Field(dtInteger), Field(dtString, 0, 2), Field(dtInteger)});
    for (uint32_t Locale : {0u, German}) {
        const TLarderLocaleCharMap& Map = CharMapOf(Locale);
        TLarderKeyFormat F =
            T.Format({.Fields = {1, 2, 3}, .Descending = {false, true, false}, .Unique = false}, Locale);
        // The key has 18 bytes: 5 for the integer, 4 for the string, 5 for the second integer and
        // 4 for the record ID. The filler 0x11 marks the bytes a fill must leave alone.
        std::vector<uint8_t> Key(F.KeySize(), 0x11);
        F.FillKeyLow(Key.data(), 2);
        // The low fill writes zeros except in the descending string field, where the character
        // that collates highest comes first. The map entry also goes into that field's null byte.
        // The record ID suffix always ascends and therefore gets zeros.
        std::vector<uint8_t> Expected = {0x11, 0x11, 0, 0, 0, Map[255], Map[255], Map[255], Map[255],
                                         0,    0,    0, 0, 0, 0,        0,        0,        0};
        EXPECT_EQ(Key, Expected);
        std::fill(Key.begin(), Key.end(), 0x11);
        F.FillKeyHigh(Key.data(), 6);
        // The cut at 6 lies inside the string, just after its null byte. The rest of that field
        // gets the lowest character because it descends; everything after it gets 255.
        Expected = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, Map[0], Map[0], Map[0],
                    255,  255,  255,  255,  255,  255,  255,    255,    255};
        EXPECT_EQ(Key, Expected);
        // A cut at the end keeps everything.
        std::fill(Key.begin(), Key.end(), 0x11);
        F.FillKeyHigh(Key.data(), F.KeySize());
        EXPECT_EQ(Key, std::vector<uint8_t>(F.KeySize(), 0x11));
    }
}

TEST(KeyFillTest, FilledKeysBracketEveryKeyWithTheSamePrefix) {
    // Random two-field keys; the fills after the first field bound every key
    // with that first field, and no other.
    TTable T({Field(dtString, 0, 4), Field(dtSmallInt)});
    std::mt19937 Random(11);
    // Texts are drawn from a small pool so that many of the 150 keys share a first field;
    // otherwise hardly any key would fall between the bounds.
    const auto Texts = RandomTexts(Random, 25, 4);
    for (uint32_t Locale : {0u, German}) {
        for (bool Descending : {false, true}) {
            TLarderKeyFormat F =
                T.Format({.Fields = {1, 2}, .Descending = {false, Descending}, .Unique = false}, Locale);
            std::vector<std::vector<uint8_t>> Keys;
            for (size_t I = 0; I < 150; ++I) {
                auto R = T.Record(static_cast<int32_t>(Random()));
                // Every tenth record has a null first field, so nulls also serve as probes and
                // have to be bracketed.
                if (I % 10 == 0)
                    T.PutNull(R, 1);
                else
                    T.PutText(R, 1, Texts[Random() % Texts.size()]);
                T.Put(R, 2, static_cast<int16_t>(Random()));
                Keys.push_back(KeyOf(F, R));
            }
            const uint32_t Length = F.GetKeyLength(1);
            for (const auto& Probe : Keys) {
                auto Low = Probe, High = Probe;
                F.FillKeyLow(Low.data(), Length);
                F.FillKeyHigh(High.data(), Length);
                for (const auto& K : Keys) {
                    // The comparison over the first field decides on which side a key belongs.
                    // Under the German collation texts with different bytes can tie here, and such
                    // keys must lie within the bounds as well.
                    const int Prefix = Compare(F, K, Probe, Length);
                    if (Prefix == 0) {
                        EXPECT_LE(Compare(F, Low, K), 0);
                        EXPECT_GE(Compare(F, High, K), 0);
                    } else {
                        // A key with a smaller first field must be below Low, so Low compares
                        // greater: Prefix is -1 and the expected result 1. For a larger first
                        // field the same holds for High with the signs reversed.
                        EXPECT_EQ(Compare(F, Prefix < 0 ? Low : High, K), -Prefix);
                    }
                }
            }
        }
    }
}

TEST(KeyFillTest, LowestAndHighestKeysBoundEveryKey) {
    TTable T({Field(dtString, 0, 3), Field(dtInteger), Field(dtFloat), Field(dtString, 0, 2)});
    std::mt19937 Random(5);
    const auto Texts = RandomTexts(Random, 20, 3);
    for (uint32_t Locale : {0u, German}) {
        // The four bits run through all combinations of ascending and descending fields.
        // Uniqueness changes with the mask, so keys with and without the suffix are tested.
        for (int Mask = 0; Mask < 16; ++Mask) {
            const std::vector<bool> Descending = {bool(Mask & 1), bool(Mask & 2), bool(Mask & 4), bool(Mask & 8)};
            TLarderKeyFormat F =
                T.Format({.Fields = {1, 2, 3, 4}, .Descending = Descending, .Unique = (Mask % 3) != 0}, Locale);
            std::vector<uint8_t> Lowest(F.KeySize()), Highest(F.KeySize());
            F.MakeLowestKey(Lowest.data());
            F.MakeHighestKey(Highest.data());
            EXPECT_EQ(Compare(F, Lowest, Highest), -1);
            for (int I = 0; I < 60; ++I) {
                auto R = T.Record(static_cast<int32_t>(Random()));
                // The different divisors leave fields out in changing combinations. A field left
                // out stays null, since the record starts as zeros.
                if (I % 7)
                    T.PutText(R, 1, Texts[Random() % Texts.size()]);
                if (I % 5)
                    T.Put(R, 2, static_cast<int32_t>(Random()));
                if (I % 3)
                    T.Put(R, 3, (I % 2 ? -1.0 : 1.0) * Random());
                if (I % 4)
                    T.PutText(R, 4, Texts[Random() % Texts.size()].substr(0, 2));
                const auto K = KeyOf(F, R);
                EXPECT_LE(Compare(F, Lowest, K), 0) << Mask;
                EXPECT_GE(Compare(F, Highest, K), 0) << Mask;
            }
        }
    }
}

// In key order a descending field begins with its largest value and ends with null, so the lowest
// key has 01 FF FF FF FF there and the highest has all zeros. The null byte is limited to 0 or 1,
// unlike the value bytes and the suffix, which go up to FF.
TEST(KeyFillTest, LowestAndHighestNullBytes) {
    TTable T({Field(dtInteger), Field(dtInteger)});
    TLarderKeyFormat F = T.Format({.Fields = {1, 2}, .Descending = {false, true}, .Unique = false});
    std::vector<uint8_t> Key(F.KeySize());
    F.MakeLowestKey(Key.data());
    EXPECT_EQ(Key, Hex("00 00 00 00 00 01 FF FF FF FF 00 00 00 00"));
    F.MakeHighestKey(Key.data());
    EXPECT_EQ(Key, Hex("01 FF FF FF FF 00 00 00 00 00 FF FF FF FF"));
}

// --- Full-text keys and layout errors -----------------------------------------

TEST(KeyFormatTest, FullTextKeysCompareInThreePartsWhateverTheLength) {
    TTable T({Field(dtString, 0, 10)});
    // The definition names no key fields. At the full-text position the layout is fixed, so
    // Prepare accepts this, while it refuses an ordinary index without fields.
    TLarderIndexDefinition D{};
    for (uint32_t Locale : {0u, German}) {
        TLarderKeyFormat F;
        F.Prepare(D, FullTextIndexPos, T.Table(Locale));
        EXPECT_EQ(F.KeySize(), FullTextKeySize);
        std::vector<uint8_t> A(FullTextKeySize, 0), B(FullTextKeySize, 0);
        // The word part starts after three leading bytes and the tail starts at byte 64.
        std::memcpy(A.data() + 3, "word", 4);
        std::memcpy(B.data() + 3, "word", 4);
        A[67] = 1;
        // The length argument is 1, yet a difference at byte 67 counts: full-text keys are
        // compared whole whatever length is passed.
        EXPECT_EQ(F.CompareKeys(A.data(), B.data(), 1), 1);
        // The leading bytes outrank the tail, so B is now greater although A still has the larger
        // byte 67. With them equal again, 'p' against 'o' in the word outranks the tail in the
        // same way.
        B[2] = 1;
        EXPECT_EQ(F.CompareKeys(A.data(), B.data(), 1), -1);
        B[2] = 0;
        B[4] = 'p';
        EXPECT_EQ(F.CompareKeys(A.data(), B.data(), 1), -1);

        std::vector<uint8_t> Low(FullTextKeySize), High(FullTextKeySize);
        F.MakeLowestKey(Low.data());
        F.MakeHighestKey(High.data());
        EXPECT_EQ(Low[0], 0);
        // Only the word part is collated, so only it is filled from the character map; the parts
        // around it get plain 0 or 255.
        EXPECT_EQ(Low[3], CharMapOf(Locale)[0]);
        EXPECT_EQ(High[2], 255);
        EXPECT_EQ(High[63], CharMapOf(Locale)[255]);
        EXPECT_EQ(High[64], 255);
        EXPECT_EQ(F.CompareKeys(Low.data(), A.data(), 1), -1);
        EXPECT_EQ(F.CompareKeys(High.data(), A.data(), 1), 1);
        // Completing after "wo" keeps the two characters.
        auto Filled = A;
        // The length 5 is the three leading bytes and two characters of the word.
        F.FillKeyHigh(Filled.data(), 5);
        EXPECT_EQ(Filled[4], 'o');
        EXPECT_EQ(Filled[5], CharMapOf(Locale)[255]);
        EXPECT_EQ(Filled[66], 255);
    }
}

TEST(KeyFormatTest, KeyFieldsThatNameNoUsableFieldAreRefused) {
    TTable T({Field(dtInteger), Field(dtBlob, stMemo)});
    // The table has two fields, so number 3 does not exist; number 2 exists but is a blob and
    // cannot be a key field.
    EXPECT_EQ(ErrorOf([&] { T.Format({.Fields = {3}}); }), errHeaderCorrupt);
    EXPECT_EQ(ErrorOf([&] { T.Format({.Fields = {2}}); }), errHeaderCorrupt);
    EXPECT_EQ(ErrorOf([&] { T.Format({.Fields = {}}); }), errHeaderCorrupt);
    // A field whose value would lie beyond the record.
    TTable Damaged({Field(dtInteger)});
    // The integer needs five bytes, its flag and four value bytes, but only two remain before the
    // end of the record. Reading it would run past the record, so Prepare has to refuse the
    // layout.
    Damaged.FFields[0].Offset = static_cast<uint16_t>(Damaged.FRecordLength - 2);
    EXPECT_EQ(ErrorOf([&] { Damaged.Format({.Fields = {1}}); }), errHeaderCorrupt);
    // Longer than a key buffer.
    std::vector<TLarderFieldDefinition> Wide(9, Field(dtString, 0, 512));
    TTable Long(Wide);
    // Each segment takes 514 bytes: null byte, 512 characters and terminator. Seven make 3598 and
    // are accepted; eight make 4112 and are refused, which keeps GetKeyValues inside buffers of
    // KeyBufferSize.
    EXPECT_EQ(ErrorOf([&] { Long.Format({.Fields = {1, 2, 3, 4, 5, 6, 7}}); }), 0);
    EXPECT_EQ(ErrorOf([&] { Long.Format({.Fields = {1, 2, 3, 4, 5, 6, 7, 8}}); }), errHeaderCorrupt);
}

TEST(KeyFormatTest, KeySizeOfAShadesLocationIndex) {
    TTable T({Field(dtString, 0, 5), Field(dtString, 0, 10), Field(dtString, 0, 3), Field(dtString, 0, 10),
              Field(dtString, 0, 3), Field(dtString, 0, 3), Field(dtString, 0, 5)});
    // Each string adds its length and 2, for the null byte and the terminator, so 5, 10 and 3 give
    // 7, 12 and 5. The index is unique and has no suffix.
    EXPECT_EQ(T.Format({.Fields = {1, 2, 3, 4, 5, 6, 7}}, 0, 0).KeySize(), 7u + 12 + 5 + 12 + 5 + 5 + 7);
    TLarderKeyFormat ByLocation = T.Format({.Fields = {5, 6, 7}, .Unique = false});
    EXPECT_EQ(ByLocation.KeySize(), 5u + 5 + 7 + KeySuffixSize);
    // The record ID suffix is part of the size but is not counted as a key field.
    EXPECT_EQ(ByLocation.KeyFieldCount(), 3u);
}

// --- Searching a page's keys ------------------------------------------------------

// The page search must agree with a search that compares with CompareKeys,
// whether the index compares as plain bytes (locale 0, ascending, with or
// without the record ID suffix) or segment by segment (a descending field, a
// collated locale), over whole keys and over a partial length.
TEST(KeySearchTest, PageSearchAgreesWithAWalkOverTheKeys) {
    TTable T({Field(dtString, 0, 4), Field(dtInteger)});
    struct TShapeCase {
        const char* Name;
        TIndexShape Shape;
        uint32_t Locale;
    };
    const std::vector<TShapeCase> Cases = {
        {"bytewise", {.Fields = {1, 2}}, 0},
        {"bytewise non-unique", {.Fields = {1, 2}, .Unique = false}, 0},
        {"descending field", {.Fields = {1, 2}, .Descending = {false, true}}, 0},
        {"collated", {.Fields = {1, 2}}, German},
    };
    std::mt19937 Random(11);
    const char* Texts[] = {"", "a", "ab", "b", "B", "ä", "ba", "zz"};
    for (const TShapeCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TLarderKeyFormat F = T.Format(Case.Shape, Case.Locale);
        // Distinct keys in index order, laid out at a page-like stride.
        std::vector<std::vector<uint8_t>> Keys;
        // Each record gets its own ID. The number 3 is stored twice per text, so a unique index
        // drops one of the two equal keys below, while a non-unique index keeps both, told apart
        // by their IDs.
        int32_t RecordID = 1;
        for (const char* Text : Texts)
            for (int32_t Number : {-5, 0, 3, 3}) {
                auto R = T.Record(RecordID++);
                T.PutText(R, 1, Text);
                T.Put(R, 2, Number);
                Keys.push_back(KeyOf(F, R));
            }
        std::sort(Keys.begin(), Keys.end(), [&](const auto& A, const auto& B) { return Compare(F, A, B) < 0; });
        Keys.erase(
            std::unique(Keys.begin(), Keys.end(), [&](const auto& A, const auto& B) { return Compare(F, A, B) == 0; }),
            Keys.end());
        // The 10 extra bytes after each key stay 0xEE. A search that steps by the key size or
        // reads beyond a key would meet them.
        const size_t Stride = F.KeySize() + 10;
        std::vector<uint8_t> Page(Keys.size() * Stride, 0xEE);
        for (size_t I = 0; I < Keys.size(); ++I) std::memcpy(Page.data() + I * Stride, Keys[I].data(), Keys[I].size());

        // Each key of the page is found at its own place.
        for (size_t I = 0; I < Keys.size(); ++I) {
            // Positions count from 1; a result of 0 means that every key of the page is above the
            // probe.
            bool Equal = false;
            EXPECT_EQ(
                F.FindLastAtOrBelow(Page.data(), Stride, int32_t(Keys.size()), Keys[I].data(), F.KeySize(), Equal),
                int32_t(I + 1));
            EXPECT_TRUE(Equal);
        }

        // Every key, and probes between and beyond them (random records).
        std::vector<std::vector<uint8_t>> Probes = Keys;
        // IDs from 0 to 99 and numbers from -5 to 5 overlap the stored ones, so some probes hit a
        // key and others fall between keys.
        for (int I = 0; I < 40; ++I) {
            auto R = T.Record(int32_t(Random() % 100));
            T.PutText(R, 1, Texts[Random() % std::size(Texts)]);
            T.Put(R, 2, int32_t(Random() % 11) - 5);
            Probes.push_back(KeyOf(F, R));
        }
        // The lengths are the whole key, the first field, the null byte with one character, and
        // nothing. With length 0 all keys compare equal, so the answer is the last key of the
        // page.
        for (const size_t Length : {size_t(F.KeySize()), size_t(F.GetKeyLength(1)), size_t(2), size_t(0)}) {
            // A page with one key and an empty one are the limits of the halving; with a count of
            // 0 the result must be 0 and Equal false.
            for (int32_t Count : {int32_t(Keys.size()), int32_t(1), int32_t(0)}) {
                for (const auto& Probe : Probes) {
                    // A partial cut need not keep a collated order monotone, so
                    // the reference halves the range as a search does.
                    int32_t Expected = 0;
                    for (int32_t Low = 1, High = Count; Low <= High;) {
                        const int32_t Mid = (Low + High) / 2;
                        // An equal key also moves the lower limit up, so among several keys that
                        // tie over a partial length the search goes on to the right and does not
                        // stop at the first match.
                        if (F.CompareKeys(Page.data() + size_t(Mid - 1) * Stride, Probe.data(), Length) <= 0) {
                            Expected = Mid;
                            Low = Mid + 1;
                        } else {
                            High = Mid - 1;
                        }
                    }
                    // Equality refers to the key found and only over the given length. The test
                    // for a positive position comes first, because position 0 would address bytes
                    // before the page.
                    const bool ExpectedEqual =
                        Expected > 0 &&
                        F.CompareKeys(Page.data() + size_t(Expected - 1) * Stride, Probe.data(), Length) == 0;
                    // Starts with the opposite of the expected value, so the check fails if the
                    // search returns without setting it.
                    bool Equal = !ExpectedEqual;
                    EXPECT_EQ(F.FindLastAtOrBelow(Page.data(), Stride, Count, Probe.data(), Length, Equal), Expected)
                        << "length " << Length << " count " << Count;
                    EXPECT_EQ(Equal, ExpectedEqual) << "length " << Length << " count " << Count;
                }
            }
        }
    }
}

} // namespace
} // namespace larder
