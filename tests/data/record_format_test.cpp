// Record layout and the encoding of every field type inside a record buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/crypto/md5.h"
#include "engine/data/record_format.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/table_creation.h"
#include "engine/types/bcd.h"
#include "engine/types/field_types.h"
#include "tests/helpers/error_of.h"

namespace larder {
namespace {

// Packed members cannot bind to the references the assertions take.
template <typename T>
T Unpacked(T Value) {
    return Value;
}

// Shortens the calls for types that need no subtype, length or decimals. Offset and FieldNum are
// settled by InstallFieldDefinitions, which writes them into the definitions it is given.
TLarderFieldDefinition Field(const char* Name, uint8_t Type, uint8_t SubType = 0, uint16_t Length = 0,
                             uint8_t Decimals = 0) {
    return MakeFieldDesign(Name, Type, SubType, Length, Decimals);
}

using test::ErrorOf;

// Plain ASCII casing stands in for the locale layer.
class TAsciiCaser : public TLarderTextCaser {
public:
    // Converts in place and goes by Length, not by a terminator. Only ASCII letters change, each
    // by 32, so the length stays the same.
    void UpperCase(char* Text, std::size_t Length) const override {
        for (std::size_t I = 0; I < Length; ++I)
            if (Text[I] >= 'a' && Text[I] <= 'z')
                Text[I] = static_cast<char>(Text[I] - 32);
    }
    void LowerCase(char* Text, std::size_t Length) const override {
        for (std::size_t I = 0; I < Length; ++I)
            if (Text[I] >= 'A' && Text[I] <= 'Z')
                Text[I] = static_cast<char>(Text[I] + 32);
    }
};

// Takes ints so that lists such as {0xFE, 0xFF} need no casts; each value keeps its low eight
// bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> Values) {
    std::vector<uint8_t> B;
    for (int V : Values) B.push_back(static_cast<uint8_t>(V));
    return B;
}

// Yields the value's bytes in the order the host holds them. Cases that spell out their bytes
// instead, such as -2 as FE FF, are the ones that pin the low byte first.
template <typename T>
std::vector<uint8_t> BytesOf(T Value) {
    std::vector<uint8_t> B(sizeof(T));
    std::memcpy(B.data(), &Value, sizeof(T));
    return B;
}

// Pads with zeros up to Size or cuts there. A text that fills Size has no terminator:
// Text("abcdefg", 7) is seven letters and nothing else.
std::vector<uint8_t> Text(const std::string& S, std::size_t Size) {
    std::vector<uint8_t> B(Size, 0);
    std::memcpy(B.data(), S.data(), std::min(S.size(), Size));
    return B;
}

TEST(RecordFormat, DataSizesByType) {
    struct Case {
        uint8_t Type, SubType;
        uint16_t Length;
        uint16_t DataSize;
    };
    // Strings need one byte more than their length for a terminator, so 10 gives 11. Subtype 32
    // uses two bytes per character but still one closing byte: 2 * 10 + 1 = 21. Types 9, 13, 15
    // and 20 take the length as it is, and the remaining ones have a fixed size that ignores it.
    const Case Cases[] = {
        {1, 0, 10, 11}, {1, 31, 10, 11}, {1, 32, 10, 21}, {1, 50, 38, 39}, {2, 0, 0, 4},  {3, 22, 0, 8}, {4, 0, 0, 2},
        {5, 0, 0, 2},   {6, 0, 0, 4},    {6, 29, 0, 4},   {7, 0, 0, 8},    {7, 21, 0, 8}, {8, 0, 0, 34}, {9, 0, 7, 7},
        {10, 0, 0, 4},  {11, 0, 0, 8},   {12, 0, 0, 2},   {15, 0, 9, 9},   {18, 0, 0, 8}, {13, 0, 5, 5}, {20, 0, 3, 3},
    };
    for (const Case& C : Cases) {
        // Every case asks for two decimals, whatever its type, and DataDecimals must carry them
        // over.
        auto D = Field("F", C.Type, C.SubType, C.Length, 2);
        DeriveFieldSizes(D);
        EXPECT_EQ(Unpacked(D.DataSize), Unpacked(C.DataSize)) << int(C.Type) << "/" << int(C.SubType);
        // Unary plus promotes the byte to an int, which makes a copy of the packed member and
        // prints as a number on failure.
        EXPECT_EQ(+D.DataDecimals, 2);
    }
}

TEST(RecordFormat, OneStringFieldOfLengthTen) {
    TLarderFieldDefinition Defs[] = {Field("Name", dtString, 0, 10)};
    const auto Shape = InstallFieldDefinitions(Defs);
    EXPECT_EQ(Unpacked(Defs[0].Offset), 25);
    EXPECT_EQ(Unpacked(Defs[0].DataSize), 11) << "value bytes 26 to 36";
    // The field's flag is at 25 and its value ends at 36, so 37 bytes are used, and rounding up to
    // a multiple of 8 gives 40.
    EXPECT_EQ(Unpacked(Shape.RecordLength), 40);
    EXPECT_EQ(Unpacked(Shape.FieldCount), 1);
    EXPECT_EQ(Unpacked(Shape.BlobFieldCount), 0);
}

TEST(RecordFormat, InstallingLaysOutAndNumbersFields) {
    // Each field takes a flag byte plus its data: 25 + 1 + 4 = 30, 30 + 1 + 8 = 39, 39 + 1 + 34 =
    // 74, and 74 + 1 + 2 = 77 is the end.
    TLarderFieldDefinition Defs[] = {Field("A", dtInteger), Field("B", dtBlob, stMemo), Field("C", dtBcd, 0, 0, 2),
                                     Field("D", dtBoolean)};
    // A number set beforehand must not survive: fields are numbered by position from 1, so this
    // one becomes 3.
    Defs[2].FieldNum = 77;
    const auto Shape = InstallFieldDefinitions(Defs);
    EXPECT_EQ(Unpacked(Defs[0].Offset), 25);
    EXPECT_EQ(Unpacked(Defs[1].Offset), 30);
    EXPECT_EQ(Unpacked(Defs[2].Offset), 39);
    EXPECT_EQ(Unpacked(Defs[3].Offset), 74);
    for (int I = 0; I < 4; ++I) EXPECT_EQ(Unpacked(Defs[I].FieldNum), I + 1);
    EXPECT_EQ(Unpacked(Shape.RecordLength), 80) << "77 rounded up to a multiple of 8";
    EXPECT_EQ(Unpacked(Shape.BlobFieldCount), 1);

    // An array cannot have zero elements, so an empty span over one element stands for a table
    // without fields. Its record is the 25 fixed bytes rounded up to 32.
    TLarderFieldDefinition None[1];
    EXPECT_EQ(InstallFieldDefinitions(std::span<TLarderFieldDefinition>(None, 0)).RecordLength, 32);
}

TEST(RecordFormat, InstallingRefusesOversizedTables) {
    // 257 BLOB fields need only 25 + 257 * 9 = 2338 bytes, so it is their count and not the record
    // size that is refused.
    std::vector<TLarderFieldDefinition> Blobs(257, Field("B", dtBlob));
    EXPECT_EQ(ErrorOf([&] { InstallFieldDefinitions(Blobs); }), errBlobLimits);
    Blobs.resize(256);
    EXPECT_EQ(ErrorOf([&] { InstallFieldDefinitions(Blobs); }), 0);

    // 127 fields of 513 + 1 bytes end at 65303; one more passes 65534.
    std::vector<TLarderFieldDefinition> Wide(128, Field("S", dtString, 0, 512));
    EXPECT_EQ(ErrorOf([&] { InstallFieldDefinitions(Wide); }), errMaxRecordSize);
    // Dropping the last field brings the end back to 65303, which rounds up to 65304 and is
    // accepted.
    Wide.resize(127);
    EXPECT_EQ(ErrorOf([&] { InstallFieldDefinitions(Wide); }), 0);
    // Fields ending at 65528 make the longest record; one byte more rounds
    // up to 65536.
    Wide.push_back(Field("Y", dtBytes, 0, 224));
    EXPECT_EQ(Unpacked(InstallFieldDefinitions(Wide).RecordLength), 65528);
    // The definitions have been installed before, so this also needs the second run to derive the
    // sizes again from Length instead of keeping the old ones.
    Wide.back().Length = 225;
    EXPECT_EQ(ErrorOf([&] { InstallFieldDefinitions(Wide); }), errMaxRecordSize);

    // 1025 integers take 25 + 1025 * 5 = 5150 bytes, far below the size limit, so only the number
    // of fields can be the reason.
    std::vector<TLarderFieldDefinition> Many(1025, Field("I", dtInteger));
    EXPECT_EQ(ErrorOf([&] { InstallFieldDefinitions(Many); }), errFieldLimits);
}

// One value as it goes into a field and as it must lie in the record. Blank is the expected null
// state, so true means a flag byte of 0.
struct EncodingCase {
    const char* Label;
    TLarderFieldDefinition Definition;
    std::vector<uint8_t> Input;  // what the caller hands to PutField
    std::vector<uint8_t> Stored; // the value bytes afterwards
    bool Blank;
};

// Stored must be exactly as long as the field's DataSize, including the zero padding after a short
// text; the test that uses these cases asserts that first.
std::vector<EncodingCase> EncodingCases() {
    TLarderFieldDefinition Upper = Field("U", dtString, 0, 6);
    Upper.CharCase = fcUpperCase;
    TLarderFieldDefinition Lower = Field("L", dtString, 0, 6);
    Lower.CharCase = fcLowerCase;
    TLarderFieldDefinition FixedUpper = Field("FU", dtString, stFixedChar, 6);
    FixedUpper.CharCase = fcUpperCase;
    TBcd Bcd{};
    // The sample is built with the same two decimals as the field that stores it, so its bytes are
    // expected back unchanged.
    StringToBcd("-12.34", 2, Bcd);
    std::vector<uint8_t> BcdBytes(sizeof(Bcd));
    std::memcpy(BcdBytes.data(), &Bcd, sizeof(Bcd));
    const std::string Guid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";

    // Trimming comes before the blank test, so a text of blanks counts as no value. Numbers,
    // booleans and bytes made of zeros do count as values: false is stored with its flag set. Any
    // nonzero boolean tried here is stored as 1, and text in a fixed string keeps its trailing
    // blanks.
    return {
        {"string trims trailing blanks", Field("S", dtString, 0, 6), Text("ab  ", 7), Text("ab", 7), false},
        {"fixed string keeps blanks", Field("S", dtString, stFixedChar, 6), Text("ab  ", 7), Text("ab  ", 7), false},
        {"empty string is blank", Field("S", dtString, 0, 6), Text("", 7), Text("", 7), true},
        {"blanks only are blank", Field("S", dtString, 0, 6), Text("   ", 7), Text("", 7), true},
        {"long text is cut to the length", Field("S", dtString, 0, 6), Text("abcdefgh", 9), Text("abcdef", 7), false},
        {"upper case", Upper, Text("MixEd ", 7), Text("MIXED", 7), false},
        {"lower case", Lower, Text("MixEd", 7), Text("mixed", 7), false},
        {"fixed string upper case", FixedUpper, Text("ab ", 7), Text("AB ", 7), false},
        {"wide string", Field("W", dtString, stWideChar, 3), Text("abcdefg", 7), Text("abcdef", 7), false},
        {"GUID", Field("G", dtString, stGuid, 38), Text(Guid, 39), Text(Guid, 39), false},
        {"date", Field("D", dtDate), BytesOf<int32_t>(693594), BytesOf<int32_t>(693594), false},
        {"boolean true", Field("B", dtBoolean), BytesOf<uint16_t>(1), BytesOf<uint16_t>(1), false},
        {"boolean 2 becomes 1", Field("B", dtBoolean), BytesOf<uint16_t>(2), BytesOf<uint16_t>(1), false},
        {"boolean false has a value", Field("B", dtBoolean), BytesOf<uint16_t>(0), BytesOf<uint16_t>(0), false},
        {"small integer", Field("I", dtSmallInt), BytesOf<int16_t>(-2), Bytes({0xFE, 0xFF}), false},
        {"integer", Field("I", dtInteger), BytesOf<int32_t>(-1), Bytes({0xFF, 0xFF, 0xFF, 0xFF}), false},
        {"auto-increment", Field("I", dtInteger, stAutoInc), BytesOf<int32_t>(7), BytesOf<int32_t>(7), false},
        {"float", Field("F", dtFloat), BytesOf<double>(1.5), Bytes({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}), false},
        {"money", Field("M", dtFloat, stMoney), BytesOf<double>(-0.25), BytesOf<double>(-0.25), false},
        {"BCD", Field("N", dtBcd, 0, 0, 2), BcdBytes, BcdBytes, false},
        {"bytes keep zeros", Field("Y", dtBytes, 0, 4), Bytes({0, 1, 0, 2}), Bytes({0, 1, 0, 2}), false},
        {"time", Field("T", dtTime), BytesOf<int32_t>(45296789), BytesOf<int32_t>(45296789), false},
        {"time stamp", Field("TS", dtTimeStamp), BytesOf<double>(6.0e13), BytesOf<double>(6.0e13), false},
        {"word", Field("W", dtWord), BytesOf<uint16_t>(65535), Bytes({0xFF, 0xFF}), false},
        {"variable bytes", Field("V", dtVarBytes, 0, 3), Bytes({9, 8, 7}), Bytes({9, 8, 7}), false},
        {"large integer", Field("L", dtLargeInt), BytesOf<int64_t>(-3000000000LL), BytesOf<int64_t>(-3000000000LL),
         false},
    };
}

TEST(RecordFormat, EveryTypeRoundTrips) {
    // The caser goes along with every case; the CharCase of the definition decides whether it has
    // an effect.
    const TAsciiCaser Caser;
    for (EncodingCase& C : EncodingCases()) {
        SCOPED_TRACE(C.Label);
        // A field in the middle of a record, between two others.
        TLarderFieldDefinition Defs[] = {Field("Before", dtInteger), C.Definition, Field("After", dtInteger)};
        const auto Shape = InstallFieldDefinitions(Defs);
        // Refers to the installed copy, since C.Definition itself never receives an offset.
        const TLarderFieldDefinition& D = Defs[1];
        // Stops here on a wrong size, because the ranges and neighbour checks below are computed
        // from DataSize.
        ASSERT_EQ(C.Stored.size(), Unpacked(D.DataSize));
        // The filler 0xEE reveals both a write outside the field and a value byte left unset: the
        // padding of a short text must turn into zeros.
        std::vector<uint8_t> Record(Shape.RecordLength, 0xEE);
        PutFieldValue(D, Record.data(), C.Input.data(), {.Caser = &Caser});

        EXPECT_EQ(Record[D.Offset], C.Blank ? 0 : 1) << "null flag";
        EXPECT_EQ(std::vector<uint8_t>(Record.begin() + D.Offset + 1, Record.begin() + D.Offset + 1 + D.DataSize),
                  C.Stored);
        // This is the last value byte of the field before; the one checked next is the null flag
        // of the field after.
        EXPECT_EQ(Record[D.Offset - 1], 0xEE) << "the field before is untouched";
        EXPECT_EQ(Record[D.Offset + 1 + D.DataSize], 0xEE) << "the field after is untouched";

        std::vector<uint8_t> Out(D.DataSize, 0xCC);
        // The result is true for a blank field. The value bytes are copied even then, as the
        // following comparison expects zeros in place of the 0xCC filler.
        EXPECT_EQ(GetFieldValue(D, Record.data(), Out.data()), C.Blank);
        EXPECT_EQ(Out, C.Stored);
        // Storing what was read gives the same record.
        auto Again = Record;
        // Text that is already trimmed, cut and converted must pass through unchanged, otherwise
        // reading and saving a record would alter it.
        PutFieldValue(D, Again.data(), Out.data(), {.Caser = &Caser});
        EXPECT_EQ(Again, Record);

        // Blanking zeroes the value bytes and clears the flag.
        PutFieldValue(D, Record.data(), nullptr);
        EXPECT_TRUE(GetFieldValue(D, Record.data(), Out.data()));
        EXPECT_EQ(Out, std::vector<uint8_t>(D.DataSize, 0));
    }
}

TEST(RecordFormat, TrimmingCanBeSuppressedAndCaseNeedsACaser) {
    TLarderFieldDefinition Defs[] = {Field("S", dtString, 0, 6)};
    Defs[0].CharCase = fcUpperCase;
    const auto Shape = InstallFieldDefinitions(Defs);
    std::vector<uint8_t> Record(Shape.RecordLength, 0);
    // The field asks for upper case, but without a caser the text is stored as given. NoTrim keeps
    // the two trailing blanks.
    PutFieldValue(Defs[0], Record.data(), "ab  ", {.NoTrim = true});
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&Record[26])), "ab  ");
    // A text that ends before the field's width stops at its terminator.
    PutFieldValue(Defs[0], Record.data(), "x");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&Record[26])), "x");
    // The earlier "ab  " left a blank at position 28. It must be gone, so storing a shorter text
    // clears the rest of the value and not just the byte after "x".
    EXPECT_EQ(Record[28], 0);
}

TEST(RecordFormat, BlobHandles) {
    TLarderFieldDefinition Defs[] = {Field("Memo", dtBlob, stMemo)};
    const auto Shape = InstallFieldDefinitions(Defs);
    const auto& D = Defs[0];
    std::vector<uint8_t> Record(Shape.RecordLength, 0);

    // A negative number marks a BLOB that is open, and only then does BlobEmpty decide the null
    // flag.
    PutFieldValue(D, Record.data(), BytesOf<int32_t>(-3).data(), {.BlobEmpty = false});
    EXPECT_EQ(Record[D.Offset], 1) << "an open BLOB with content has a value";
    EXPECT_EQ(GetBlobBlockNumber(D, Record.data()), -3);
    PutFieldValue(D, Record.data(), BytesOf<int32_t>(-3).data(), {.BlobEmpty = true});
    EXPECT_EQ(Record[D.Offset], 0) << "an open empty BLOB is blank";

    // The signature has its own place beside the block number: the later writes of 17 and of null
    // leave 1234 intact.
    PutBlobSignature(D, Record.data(), 1234);
    PutFieldValue(D, Record.data(), BytesOf<int32_t>(17).data());
    EXPECT_EQ(Record[D.Offset], 0) << "a stored chain's handle leaves the flag alone";
    // Despite the sound of its name, this sets the flag to 1, so that the field has a value.
    ResetBlobNull(D, Record.data());
    EXPECT_EQ(Record[D.Offset], 1);

    // Four bytes are enough for the result although the field occupies eight in the record, as the
    // signature is not copied out.
    int32_t Block = 0;
    EXPECT_FALSE(GetFieldValue(D, Record.data(), &Block));
    EXPECT_EQ(Block, 17) << "a BLOB field reads as its first block number";
    EXPECT_EQ(GetBlobSignature(D, Record.data()), 1234);

    // Blanking keeps the block number and signature.
    PutFieldValue(D, Record.data(), nullptr);
    // A null output pointer is allowed when only the null state is wanted.
    EXPECT_TRUE(GetFieldValue(D, Record.data(), nullptr));
    EXPECT_EQ(GetBlobBlockNumber(D, Record.data()), 17);
    EXPECT_EQ(GetBlobSignature(D, Record.data()), 1234);
}

TEST(RecordFormat, PseudoFieldsReadFixedPartsAndIgnoreWrites) {
    // 32 bytes is the record length of a table without fields, so there is nothing but the fixed
    // parts and padding.
    std::vector<uint8_t> Record(32, 0);
    SetRecordID(Record.data(), 4242);
    TMD5Digest H;
    // The bytes 1 to 16 all differ, so a digest read from a shifted position cannot compare equal.
    for (int I = 0; I < 16; ++I) H.Bytes[I] = static_cast<uint8_t>(I + 1);
    SetRecordHash(Record.data(), H);

    const auto ID = MakeRecordIDFieldDefinition();
    // The two pseudo fields take the highest 16-bit numbers, far from real fields, which are
    // counted from 1.
    EXPECT_EQ(Unpacked(ID.FieldNum), 65535);
    EXPECT_EQ(ID.FieldName.Get(), "RecordID");
    EXPECT_EQ(+ID.DataType, dtInteger);
    int32_t Value = 0;
    // A pseudo field has no null flag of its own and reads as having a value.
    EXPECT_FALSE(GetFieldValue(ID, Record.data(), &Value));
    EXPECT_EQ(Value, 4242);

    const auto Hash = MakeRecordHashFieldDefinition();
    EXPECT_EQ(Unpacked(Hash.FieldNum), 65534);
    EXPECT_EQ(+Hash.DataType, dtBytes);
    EXPECT_EQ(+Hash.SubType, 100);
    EXPECT_EQ(Unpacked(Hash.Length), 16);
    TMD5Digest Read;
    EXPECT_FALSE(GetFieldValue(Hash, Record.data(), Read.Bytes));
    EXPECT_EQ(Read, H);

    const auto Before = Record;
    int32_t Other = 9;
    // Both a value and a null are tried. They are dropped silently, and the record must stay the
    // same to the last byte.
    PutFieldValue(ID, Record.data(), &Other);
    PutFieldValue(Hash, Record.data(), nullptr);
    EXPECT_EQ(Record, Before);
}

TEST(RecordFormat, ExpressionFieldsAreWrittenOnlyOnRequest) {
    TLarderFieldDefinition Defs[] = {Field("E", dtInteger)};
    const auto Shape = InstallFieldDefinitions(Defs);
    // Marked after installing, so the layout is that of an ordinary integer field.
    Defs[0].ExpressionField = 1;
    std::vector<uint8_t> Record(Shape.RecordLength, 0);
    int32_t V = 5;
    // Without the option the write is skipped with no error. The record was zeroed, so the field
    // still reads as blank.
    PutFieldValue(Defs[0], Record.data(), &V);
    EXPECT_TRUE(GetFieldValue(Defs[0], Record.data(), nullptr));
    PutFieldValue(Defs[0], Record.data(), &V, {.WriteToExpressions = true});
    EXPECT_FALSE(GetFieldValue(Defs[0], Record.data(), nullptr));
}

TEST(RecordFormat, FixedRecordParts) {
    std::vector<uint8_t> Record(32, 0);
    SetRecordStatus(Record.data(), RecordDeleted);
    // Four different bytes show the order and the place: positions 1 to 4 hold 4, 3, 2, 1, low
    // byte first. The ID follows at 5 to 8.
    SetRecordNo(Record.data(), 0x01020304);
    SetRecordID(Record.data(), -2);
    EXPECT_EQ(Record[0], 1);
    EXPECT_EQ(Bytes({Record[1], Record[2], Record[3], Record[4]}), Bytes({4, 3, 2, 1}));
    EXPECT_EQ(Bytes({Record[5], Record[6], Record[7], Record[8]}), Bytes({0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(GetRecordStatus(Record.data()), RecordDeleted);
    EXPECT_EQ(GetRecordNo(Record.data()), 0x01020304);
    EXPECT_EQ(GetRecordID(Record.data()), -2);
}

TEST(RecordFormat, HashImageBlanksBlobAndHiddenFieldsOnlyWithBlobs) {
    TLarderFieldDefinition Defs[] = {Field("A", dtInteger), Field("M", dtBlob), Field("H", dtInteger),
                                     Field("Z", dtSmallInt)};
    // Hidden plays no part in the layout; the offsets are 25, 30, 39 and 44.
    Defs[2].Hidden = 1;
    const auto Shape = InstallFieldDefinitions(Defs);
    std::vector<uint8_t> Record(Shape.RecordLength);
    // The record is 48 bytes long, so each byte holds its own position without wrapping, and a
    // zero in the image can only come from blanking.
    for (std::size_t I = 0; I < Record.size(); ++I) Record[I] = static_cast<uint8_t>(I);

    // With false nothing is blanked, not even the hidden field. The image is a plain copy from
    // position 25 on, padding included.
    auto Plain = RecordHashImage(Defs, Record.data(), Shape.RecordLength, false);
    EXPECT_EQ(Plain, std::vector<uint8_t>(Record.begin() + 25, Record.end()));

    auto Image = RecordHashImage(Defs, Record.data(), Shape.RecordLength, true);
    ASSERT_EQ(Image.size(), Shape.RecordLength - 25u);
    // Translates a record position into the image, which starts 25 bytes later: position 30 is
    // Image[5].
    auto At = [&](std::size_t RecordPos) { return Image[RecordPos - 25]; };
    for (std::size_t P = Defs[0].Offset; P < Defs[1].Offset; ++P) EXPECT_EQ(At(P), Record[P]);
    // The BLOB and the hidden field are neighbours, so one range covers both, from 30 to 43, with
    // their null flags.
    for (std::size_t P = Defs[1].Offset; P < Defs[3].Offset; ++P) EXPECT_EQ(At(P), 0) << P;
    // Runs past the last field, since the padding at the end of the record is part of the image
    // too.
    for (std::size_t P = Defs[3].Offset; P < Record.size(); ++P) EXPECT_EQ(At(P), Record[P]);
}

TEST(RecordFormat, RecordHashIgnoresBlobAndHiddenFields) {
    TLarderFieldDefinition Defs[] = {Field("A", dtInteger), Field("M", dtBlob), Field("H", dtInteger)};
    Defs[2].Hidden = 1;
    const auto Shape = InstallFieldDefinitions(Defs);
    std::vector<uint8_t> Record(Shape.RecordLength, 0);
    int32_t V = 5;
    PutFieldValue(Defs[0], Record.data(), &V);
    PutFieldValue(Defs[2], Record.data(), &V);
    SetRecordID(Record.data(), 3); // outside the hashed bytes

    // False hashes the bytes as they are, which the next check confirms against a plain MD5 from
    // position 25.
    const TMD5Digest Plain = ComputeRecordHash(Defs, Record.data(), Shape.RecordLength, false);
    EXPECT_EQ(Plain, MD5Digest(Record.data() + 25, Shape.RecordLength - 25u));
    const TMD5Digest WithBlobs = ComputeRecordHash(Defs, Record.data(), Shape.RecordLength, true);

    // The copy differs in the BLOB's block number and flag, the hidden field and the record ID.
    // None of these may move the hash taken with BLOBs, while the plain one has to change.
    auto Changed = Record;
    int32_t Block = 9;
    PutFieldValue(Defs[1], Changed.data(), &Block);
    ResetBlobNull(Defs[1], Changed.data());
    V = 6;
    PutFieldValue(Defs[2], Changed.data(), &V);
    SetRecordID(Changed.data(), 4);
    EXPECT_EQ(ComputeRecordHash(Defs, Changed.data(), Shape.RecordLength, true), WithBlobs);
    EXPECT_NE(ComputeRecordHash(Defs, Changed.data(), Shape.RecordLength, false), Plain);

    // V is still 6, where the visible field held 5. This guards against a hash that ignores too
    // much.
    PutFieldValue(Defs[0], Changed.data(), &V);
    EXPECT_NE(ComputeRecordHash(Defs, Changed.data(), Shape.RecordLength, true), WithBlobs);
}

TEST(RecordFormat, CountersWrapToOne) {
    EXPECT_EQ(NextCounterValue(0), 1);
    EXPECT_EQ(NextCounterValue(41), 42);
    EXPECT_EQ(NextCounterValue(2147483646), 2147483647);
    // The largest signed 32-bit value is followed by 1, so a counter never becomes negative or
    // returns to 0.
    EXPECT_EQ(NextCounterValue(2147483647), 1);
}

TEST(RecordFormat, VersionTexts) {
    const char* Expected[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
    // The version number is an index into the texts, 0 to 6; 7 is the first one refused.
    for (uint8_t V = 0; V < 7; ++V) {
        EXPECT_EQ(VersionToStr(V), Expected[V]);
        EXPECT_TRUE(ValidVersion(V));
    }
    EXPECT_EQ(VersionToStr(7), "");
    EXPECT_FALSE(ValidVersion(7));
    EXPECT_FALSE(ValidVersion(255));
}

TEST(RecordFormat, StoredPartDropsInMemoryMembers) {
    auto D = Field("Name", dtString, 0, 5);
    // Required, Hidden, the name and the default belong to the stored definition and must come
    // through. The members set from ExpressionField on exist only in memory and must come back as
    // zero or empty.
    D.Required = 1;
    D.Hidden = 1;
    D.Default.Set("x");
    D.ExpressionField = 1;
    D.ExpressionTokens = 99;
    D.FieldOrigin.Set("q");
    D.OriginFieldNum = 3;
    D.FieldPos = 4;
    D.FieldDatabaseOrigin.Set("db");
    D.EmptySpace[0] = 7;
    const auto S = StoredPart(D);
    EXPECT_EQ(S.FieldName.Get(), "Name");
    EXPECT_EQ(+S.Required, 1);
    EXPECT_EQ(+S.Hidden, 1);
    EXPECT_EQ(S.Default.Get(), "x");
    EXPECT_EQ(+S.ExpressionField, 0);
    EXPECT_EQ(Unpacked(S.ExpressionTokens), 0u);
    EXPECT_EQ(+S.FieldOrigin.Length, 0);
    EXPECT_EQ(Unpacked(S.OriginFieldNum), 0);
    EXPECT_EQ(Unpacked(S.FieldPos), 0);
    EXPECT_EQ(+S.FieldDatabaseOrigin.Length, 0);
    EXPECT_EQ(S.EmptySpace[0], 0);
}

} // namespace
} // namespace larder
