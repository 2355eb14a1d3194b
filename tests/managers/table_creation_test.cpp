/*
 * Creates tables in a temporary directory through CreateTable and judges them by the raw bytes of
 * the data, index and BLOB files, without opening the table. StockDesign is the sound starting
 * point: success tests write it plain or encrypted, while the invalid-design cases spoil a fresh
 * copy, then check the error code and that no file appeared. Key width limits are tested on
 * ValidateTableDesign alone, with designs built to an exact width. The last test covers how the
 * three file names follow from a directory, a table name and the extensions.
 */
#include "engine/managers/table_creation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "engine/blob/blob_header_rules.h"
#include "engine/data/data_header_check.h"
#include "engine/data/record_format.h"
#include "engine/errors/engine_error.h"
#include "engine/index/index_definitions.h"
#include "engine/index/index_header_check.h"
#include "engine/managers/table_manager.h"
#include "engine/types/field_types.h"
#include "engine/types/index_format.h"
#include "tests/fixtures/test_table_owner.h"
#include "tests/helpers/error_of.h"
#include "tests/helpers/temp_dir.h"

namespace larder {
namespace {

using test::TTempDir;
using test::TTestTableOwner;

// Reads the whole file as it is on disk. A file that cannot be opened gives an empty vector, so a
// missing file shows up as a failed size check and not as an exception.
std::vector<uint8_t> ReadBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

// Shorthand without the decimals argument; a field that needs decimals calls MakeFieldDesign
// directly, as Price does below.
TLarderFieldDefinition Field(const std::string& Name, uint8_t Type, uint8_t Sub = 0, uint16_t Length = 0) {
    return MakeFieldDesign(Name, Type, Sub, Length);
}

// The stock table: strings, numbers, a memo and a hidden field, a
// primary key and one compressed secondary index.
TLarderTableDesign StockDesign() {
    TLarderTableDesign Design;
    TLarderFieldDefinition ManCode = Field("ManCode", dtString, 0, 5);
    ManCode.Required = 1;
    ManCode.CharCase = fcUpperCase;
    TLarderFieldDefinition InStock = Field("InStock", dtFloat);
    InStock.Default.Set("0");
    TLarderFieldDefinition Price = MakeFieldDesign("Price", dtBcd, 0, 0, 2);
    TLarderFieldDefinition Notes = Field("Notes", dtBlob, stMemo);
    Notes.Compression = 6;
    TLarderFieldDefinition Secret = Field("Secret", dtInteger);
    Secret.Hidden = 1;
    // The order is part of the contract: the invalid designs below address these fields by
    // position, and the header test expects ManCode first and InStock second.
    Design.Fields = {ManCode, InStock, Price, Notes, Secret};
    Design.HasPrimaryIndex = true;
    Design.PrimaryIndex.Fields = {"ManCode"};
    TLarderIndexDesign ByStock;
    ByStock.Name = "ByStock";
    ByStock.Fields = {"InStock", "ManCode"};
    // A descending field must also be one of the index's fields; naming another is refused with
    // errInvalidIndexField.
    ByStock.DescendingFields = {"InStock"};
    ByStock.Compression = kcFull;
    Design.Indexes = {ByStock};
    Design.Description = "Stock per shade and location";
    return Design;
}

class TableCreationTest : public ::testing::Test {
protected:
    // FDir has to be declared before FOwner, whose initialiser takes its path. Destruction runs
    // the other way round, so the owner is gone before its directory object.
    TTempDir FDir;
    TTestTableOwner FOwner{FDir.Path()};
    std::string Path(const std::string& Name) const { return FDir / Name; }
};

TEST_F(TableCreationTest, NewTablePassesEveryHeaderCheck) {
    CreateTable(FOwner, "Shades", StockDesign());

    const std::vector<uint8_t> Data = ReadBytes(Path("Shades.dat"));
    // A new table has no records, so the file ends right after the five field definitions.
    ASSERT_EQ(Data.size(), DataHeaderSize + 5 * FieldDefinitionSize);
    TLarderDataHeader H;
    std::memcpy(&H, Data.data(), sizeof H);
    // The unary plus makes a temporary value of the header field, so the macro binds no reference
    // into the header, and a one-byte number is printed as a number instead of a character.
    EXPECT_EQ(+H.VersionNum, DataFileVersion);
    EXPECT_EQ(+H.NextEndingRecord, 1);
    EXPECT_EQ(+H.RecordCount, 0);
    EXPECT_EQ(+H.BlobFieldCount, 1);
    EXPECT_EQ(+H.IndexPageSize, DefaultIndexPageSize);
    EXPECT_EQ(+H.BlobBlockSize, DefaultBlobBlockSize);
    EXPECT_EQ(H.Description.Get(), "Stock per shade and location");
    std::vector<TLarderFieldDefinition> Fields(H.FieldCount);
    // The definitions follow the header without a gap, so they can be copied as one block of
    // FieldCount entries.
    std::memcpy(Fields.data(), Data.data() + DataHeaderSize, Fields.size() * FieldDefinitionSize);
    EXPECT_TRUE(FindDataHeaderProblems(H, Fields, Data.size(), [](int32_t) { return false; }).empty());
    EXPECT_EQ(+Fields[0].Offset, 25);
    // ManCode has length 5 and takes two bytes more, 7 in all, so InStock starts at 25 + 7 = 32.
    EXPECT_EQ(+Fields[1].Offset, 25 + 6 + 1);

    const std::vector<uint8_t> Index = ReadBytes(Path("Shades.idx"));
    // The index file holds its header area and not a single page yet, although two indexes are
    // defined.
    ASSERT_EQ(Index.size(), IndexFileHeaderSize);
    TLarderIndexHeader IH;
    std::memcpy(&IH, Index.data(), sizeof IH);
    EXPECT_EQ(+IH.VersionNum, IndexFileVersion);
    EXPECT_EQ(+IH.NextEndingPage, 1);
    // Only secondary indexes are counted; the primary index has slot 0 whether or not the design
    // asks for one.
    EXPECT_EQ(+IH.IndexCount, 1);
    TLarderIndexDefinitions Slots;
    UnpackIndexDefinitions(Index.data() + IndexHeaderSize, IH.IndexCount, Slots);
    // Tells the header check about a key field by its number. Numbers count from 1, so number 1 is
    // Fields[0]; 0 and numbers past the last field return the untouched default.
    auto Lookup = [&](uint16_t Num) {
        TLarderKeyFieldInfo Info;
        if (Num >= 1 && Num <= Fields.size()) {
            Info.Exists = true;
            Info.IsBlob = Fields[Num - 1].DataType == dtBlob;
            Info.IsString = Fields[Num - 1].DataType == dtString;
            Info.KeyWidth = FieldKeyWidth(Fields[Num - 1]);
        }
        return Info;
    };
    EXPECT_TRUE(FindIndexHeaderProblems(IH, Slots.Slots, H.IndexPageSize, Lookup).empty());
    // The design brings its own primary key, so slot 0 must not be the automatic index.
    EXPECT_FALSE(IsAutoPrimaryIndex(Slots.Slots[0]));
    EXPECT_EQ(+Slots.Slots[0].KeySize, 7);         // ManCode: null byte + 6
    EXPECT_EQ(+Slots.Slots[1].KeySize, 9 + 7 + 4); // InStock, ManCode, record ID suffix
    // The flags run parallel to the key fields: InStock is descending, ManCode after it is not.
    EXPECT_EQ(Slots.Slots[1].KeyDescendingFields[0], 1);
    EXPECT_EQ(Slots.Slots[1].KeyDescendingFields[1], 0);
    EXPECT_EQ(Slots.Slots[1].GetIndexName(), "ByStock");
    // The full-text slot has its name even though the design asks for no such index.
    EXPECT_EQ(Slots.Slots[FullTextIndexPos].GetIndexName(), FullTextIndexName);

    const std::vector<uint8_t> Blob = ReadBytes(Path("Shades.blb"));
    ASSERT_EQ(Blob.size(), BlobHeaderSize);
    TLarderBlobHeader BH;
    std::memcpy(&BH, Blob.data(), sizeof BH);
    // The BLOB header is held against the engine's signature and the standard one; 0 means no
    // error.
    EXPECT_EQ(BlobHeaderVersionError(BH, Engine().FSignatureDigest, StandardSignatureDigest), 0);
    EXPECT_TRUE(BlobHeaderIsSound(BH, Blob.size(), H.BlobBlockSize));
}

TEST_F(TableCreationTest, WithoutPrimaryKeyAndBlobFieldsGetsTheAutomaticIndexAndNoBlobFile) {
    TLarderTableDesign Design;
    Design.Fields = {Field("Code", dtString, 0, 10)};
    CreateTable(FOwner, "Codes", Design);
    const std::vector<uint8_t> Index = ReadBytes(Path("Codes.idx"));
    ASSERT_EQ(Index.size(), IndexFileHeaderSize);
    TLarderIndexDefinitions Slots;
    // The count is 0 because the design has no secondary index; slot 0 is filled all the same.
    UnpackIndexDefinitions(Index.data() + IndexHeaderSize, 0, Slots);
    EXPECT_TRUE(IsAutoPrimaryIndex(Slots.Slots[0]));
    EXPECT_EQ(+Slots.Slots[0].KeySize, 5);
    EXPECT_FALSE(std::filesystem::exists(Path("Codes.blb")));
    // One string field of length 10: the record is 40 bytes.
    TLarderDataHeader H;
    // The vector returned by ReadBytes lives until the end of this statement, long enough for the
    // copy.
    std::memcpy(&H, ReadBytes(Path("Codes.dat")).data(), sizeof H);
    EXPECT_EQ(+H.RecordLength, 40);
}

TEST_F(TableCreationTest, RefusesAnExistingTableAndLeavesItUntouched) {
    TLarderTableDesign Design;
    Design.Fields = {Field("Code", dtInteger)};
    CreateTable(FOwner, "Codes", Design);
    const std::vector<uint8_t> Before = ReadBytes(Path("Codes.dat"));
    try {
        // Other letter case and a written extension still name the table created above.
        CreateTable(FOwner, "CODES.dat", Design);
        FAIL() << "an existing table was created again";
    } catch (const ELarderEngineError& E) {
        EXPECT_EQ(E.ErrorCode, errTableExists);
    }
    // The error alone would not show whether the file had been truncated before the refusal.
    EXPECT_EQ(ReadBytes(Path("Codes.dat")), Before);
}

// An index or BLOB file of the name, or a symbolic link in place of one,
// refuses the creation; none of the existing files, nor what a link points
// at, is written or removed.
TEST_F(TableCreationTest, AnyExistingFileOfTheTableRefusesTheCreationAndStaysUntouched) {
    // The stock design has a memo field, so creation needs all three files and a .blb in the way
    // counts too.
    TLarderTableDesign Design = StockDesign();
    const std::vector<uint8_t> Precious = {'k', 'e', 'e', 'p'};
    auto WritePrecious = [&](const std::string& Name) {
        // The stream is a temporary, so the file is closed when the statement ends and the bytes
        // can be read back at once.
        std::ofstream(Path(Name), std::ios::binary).write(reinterpret_cast<const char*>(Precious.data()), 4);
    };
    // Serves as the target of the links; a creation that followed one would overwrite it.
    WritePrecious("precious");
    struct TCase {
        const char* Table;
        std::function<void()> Prepare;
        const char* Kept; // file whose bytes must stay as they were
    };
    // Every case has a table name of its own, because all of them share one directory and what
    // earlier cases prepared stays there. The entry OtherCase differs from its file in letter case
    // only.
    const TCase Cases[] = {
        {"IdxFile", [&] { WritePrecious("IdxFile.idx"); }, "IdxFile.idx"},
        {"BlbFile", [&] { WritePrecious("BlbFile.blb"); }, "BlbFile.blb"},
        {"OtherCase", [&] { WritePrecious("othercase.IDX"); }, "othercase.IDX"},
        {"IdxLink", [&] { std::filesystem::create_symlink(Path("precious"), Path("IdxLink.idx")); }, "precious"},
        {"BlbLink", [&] { std::filesystem::create_symlink(Path("precious"), Path("BlbLink.blb")); }, "precious"},
        {"DatLink", [&] { std::filesystem::create_symlink(Path("precious"), Path("DatLink.dat")); }, "precious"},
        {"Dangling", [&] { std::filesystem::create_symlink(Path("nowhere"), Path("Dangling.idx")); }, "precious"},
    };
    for (const TCase& C : Cases) {
        C.Prepare();
        EXPECT_EQ(test::ErrorOf([&] { CreateTable(FOwner, C.Table, Design); }), errTableExists) << C.Table;
        EXPECT_EQ(ReadBytes(Path(C.Kept)), Precious) << C.Table;
        const std::string Base = C.Table;
        for (const char* Ext : {".dat", ".idx", ".blb"}) {
            // The link test is needed besides the existence test: exists() follows a link, so the
            // dangling one would be reported as absent.
            const std::string Name = Path(Base + Ext);
            // Only what the case prepared is there; nothing was made or removed.
            const bool Prepared = std::filesystem::is_symlink(Name) || std::filesystem::exists(Name);
            // OtherCase has no line here: its file is named othercase.IDX, and on a file system
            // that tells letter case apart none of the three paths checked exists.
            const bool Expected = (Base == "IdxFile" && std::string(Ext) == ".idx") ||
                                  (Base == "BlbFile" && std::string(Ext) == ".blb") ||
                                  (Base == "IdxLink" && std::string(Ext) == ".idx") ||
                                  (Base == "BlbLink" && std::string(Ext) == ".blb") ||
                                  (Base == "DatLink" && std::string(Ext) == ".dat") ||
                                  (Base == "Dangling" && std::string(Ext) == ".idx");
            EXPECT_EQ(Prepared, Expected) << Name;
        }
    }
    // Opening the dangling link for writing would have created its target.
    EXPECT_FALSE(std::filesystem::exists(Path("nowhere")));
}

// A name that holds a path, or that no file can carry, is refused before any
// file is touched: it would reach files outside the directory, or the same
// files under a second name whose locks live in another lock file.
TEST_F(TableCreationTest, NamesThatAreNoPlainFileNameAreRefused) {
    TLarderTableDesign Design;
    Design.Fields = {Field("Code", dtInteger)};
    // With the directory present, "sub/T" would be a usable path, so the refusal has to come from
    // the name itself.
    std::filesystem::create_directory(Path("sub"));
    // The explicit length 5 keeps the zero byte inside the string, which would otherwise end at
    // "Nul". The last name has 252 characters and with a four-character extension comes to 256,
    // one above the usual limit of 255 for a file name.
    const std::string Cases[] = {
        "sub/T",
        "../Evil",
        "..",
        "a..b",
        "sub\\T",
        "",
        "   ",
        ".dat",
        "/tmp/Abs",
        std::string("Nul\0x", 5),
        std::string(252, 'L'),
    };
    for (const std::string& Name : Cases) {
        // Each name is tried through CreateTable and through TableNameProblem directly, so the two
        // must agree; an empty text from the latter means the name is fine.
        EXPECT_EQ(test::ErrorOf([&] { CreateTable(FOwner, Name, Design); }), errInvalidTableFile) << Name;
        EXPECT_FALSE(TableNameProblem(Name, ".dat", ".idx", ".blb").empty()) << Name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(Path("sub")));
    // This is where "../Evil" would have ended up.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(FDir.Path()).parent_path() / "Evil.dat"));
    // The longest name a file can carry with its extensions still works.
    const std::string Longest(251, 'L');
    // 251 + 4 = 255, just within the limit.
    EXPECT_TRUE(TableNameProblem(Longest, ".dat", ".idx", ".blb").empty());
    CreateTable(FOwner, Longest, Design);
    EXPECT_TRUE(std::filesystem::exists(Path(Longest + ".dat")));
}

// One way to spoil the stock design and the error code it must lead to. Name becomes part of the
// gtest test name, so it must be unique and made of letters and digits.
struct TInvalidDesignCase {
    const char* Name;
    std::function<void(TLarderTableDesign&)> Change;
    uint16_t Code;
};

// WithParamInterface is used because TableCreationTest already derives from ::testing::Test;
// TestWithParam would bring in that base a second time.
class InvalidDesignTest : public TableCreationTest, public ::testing::WithParamInterface<TInvalidDesignCase> {};

TEST_P(InvalidDesignTest, IsRefusedWithItsErrorAndWritesNothing) {
    // Built anew for every case, so one change cannot reach the next.
    TLarderTableDesign Design = StockDesign();
    GetParam().Change(Design);
    try {
        CreateTable(FOwner, "Bad", Design);
        FAIL() << "accepted";
    } catch (const ELarderEngineError& E) {
        EXPECT_EQ(E.ErrorCode, GetParam().Code) << E.what();
    }
    // Refusal has to come before the first file is made; a leftover of any of the three would
    // itself block a later creation under this name.
    EXPECT_FALSE(std::filesystem::exists(Path("Bad.dat")));
    EXPECT_FALSE(std::filesystem::exists(Path("Bad.idx")));
    EXPECT_FALSE(std::filesystem::exists(Path("Bad.blb")));
}

// Makes a plain secondary index; everything but name and fields stays at its default.
TLarderIndexDesign Secondary(const std::string& Name, std::vector<std::string> Fields) {
    TLarderIndexDesign S;
    S.Name = Name;
    S.Fields = std::move(Fields);
    return S;
}

// The changes address the stock fields by position: 0 ManCode, 1 InStock, 2 Price, 3 Notes, 4
// Secret. Indexes[0] is ByStock. Another order in StockDesign would make these cases test
// something else.
INSTANTIATE_TEST_SUITE_P(
    TableCreation, InvalidDesignTest,
    ::testing::Values(
        TInvalidDesignCase{"NoFields", [](TLarderTableDesign& S) { S.Fields.clear(); }, errFieldLimits},
        TInvalidDesignCase{"TooManyFields",
                           [](TLarderTableDesign& S) {
                               // Together with the five stock fields this makes 1030.
                               for (int I = 0; I < 1025; ++I)
                                   S.Fields.push_back(Field("F" + std::to_string(I), dtInteger));
                           },
                           errFieldLimits},
        TInvalidDesignCase{"NameStartsWithDigit", [](TLarderTableDesign& S) { S.Fields[1].FieldName.Set("1Stock"); },
                           errDuplicateFieldName},
        TInvalidDesignCase{"DuplicateNameInOtherCase",
                           [](TLarderTableDesign& S) { S.Fields[1].FieldName.Set("MANCODE"); }, errDuplicateFieldName},
        TInvalidDesignCase{"PseudoFieldName", [](TLarderTableDesign& S) { S.Fields[1].FieldName.Set("RecordID"); },
                           errDuplicateFieldName},
        TInvalidDesignCase{"UnknownType", [](TLarderTableDesign& S) { S.Fields[1].DataType = 13; },
                           errInvalidFieldDefinition},
        TInvalidDesignCase{"StringWithoutLength", [](TLarderTableDesign& S) { S.Fields[0].Length = 0; },
                           errInvalidFieldDefinition},
        TInvalidDesignCase{"StringTooLong", [](TLarderTableDesign& S) { S.Fields[0].Length = 513; },
                           errInvalidFieldDefinition},
        TInvalidDesignCase{"LengthOnInteger", [](TLarderTableDesign& S) { S.Fields[4].Length = 4; },
                           errInvalidFieldDefinition},
        TInvalidDesignCase{"DecimalsOnFloat", [](TLarderTableDesign& S) { S.Fields[1].Decimals = 2; },
                           errInvalidFieldDefinition},
        TInvalidDesignCase{"CompressionAboveNine", [](TLarderTableDesign& S) { S.Fields[3].Compression = 10; },
                           errInvalidFieldDefinition},
        TInvalidDesignCase{"DefaultNotANumber", [](TLarderTableDesign& S) { S.Fields[1].Default.Set("abc"); },
                           errInvalidDefaultOrConstraint},
        TInvalidDesignCase{"TooManyBlobFields",
                           [](TLarderTableDesign& S) {
                               // With Notes there are 257 BLOB fields. The design has 261 fields
                               // in all, and the expected code is the one for BLOB limits, not for
                               // the field count.
                               for (int I = 0; I < 256; ++I) S.Fields.push_back(Field("B" + std::to_string(I), dtBlob));
                           },
                           errBlobLimits},
        TInvalidDesignCase{"BlobBlockSizeTooSmall", [](TLarderTableDesign& S) { S.BlobBlockSize = 63; }, errBlobLimits},
        TInvalidDesignCase{"RecordTooLong",
                           [](TLarderTableDesign& S) {
                               // 130 strings of 512 characters are 66560 bytes of text, while 135
                               // fields are no problem by number, so the length of the record is
                               // what fails.
                               for (int I = 0; I < 130; ++I)
                                   S.Fields.push_back(Field("S" + std::to_string(I), dtString, 0, 512));
                           },
                           errMaxRecordSize},
        TInvalidDesignCase{"PageSizeTooSmall", [](TLarderTableDesign& S) { S.IndexPageSize = 1023; }, errIndexLimits},
        TInvalidDesignCase{"PageSizeTooLarge", [](TLarderTableDesign& S) { S.IndexPageSize = 16385; }, errIndexLimits},
        TInvalidDesignCase{"ThirtyOneIndexes",
                           [](TLarderTableDesign& S) {
                               // ByStock is removed first so that exactly 31 indexes remain. Their
                               // names differ and their field is valid, which leaves the number as
                               // the only fault.
                               S.Indexes.clear();
                               for (int I = 0; I < 31; ++I)
                                   S.Indexes.push_back(Secondary("I" + std::to_string(I), {"InStock"}));
                           },
                           errIndexLimits},
        TInvalidDesignCase{"IndexWithoutFields", [](TLarderTableDesign& S) { S.Indexes[0].Fields.clear(); },
                           errIndexLimits},
        TInvalidDesignCase{"MissingIndexName", [](TLarderTableDesign& S) { S.Indexes[0].Name.clear(); },
                           errMissingIndexName},
        TInvalidDesignCase{"BadIndexName", [](TLarderTableDesign& S) { S.Indexes[0].Name = "9Stock"; },
                           errInvalidIndexName},
        TInvalidDesignCase{"DuplicateIndexName",
                           [](TLarderTableDesign& S) { S.Indexes.push_back(Secondary("BYSTOCK", {"Price"})); },
                           errIndexExists},
        TInvalidDesignCase{"UnknownKeyField", [](TLarderTableDesign& S) { S.Indexes[0].Fields = {"Colour"}; },
                           errInvalidIndexField},
        TInvalidDesignCase{"BlobKeyField", [](TLarderTableDesign& S) { S.PrimaryIndex.Fields = {"Notes"}; },
                           errInvalidIndexField},
        TInvalidDesignCase{"DescendingFieldNotInIndex",
                           [](TLarderTableDesign& S) { S.Indexes[0].DescendingFields = {"Price"}; },
                           errInvalidIndexField},
        TInvalidDesignCase{"KeyAboveAThirdOfThePage",
                           [](TLarderTableDesign& S) {
                               // A string of 400 makes a key of 402 bytes, while the boundary
                               // cases below accept at most 333 for a page of 1024. The descending
                               // list still names InStock, which this key lacks, so the case also
                               // expects the size to be reported ahead of that name.
                               S.IndexPageSize = 1024;
                               S.Fields.push_back(Field("Long", dtString, 0, 400));
                               S.Indexes[0].Fields = {"Long"};
                           },
                           errInvalidKeySize},
        TInvalidDesignCase{"UnknownLocale", [](TLarderTableDesign& S) { S.LocaleID = 0x7FFF0000; },
                           errLocaleNotAvailable},
        TInvalidDesignCase{"EncryptedWithoutPassword", [](TLarderTableDesign& S) { S.Encrypted = true; },
                           errInvalidPassword},
        TInvalidDesignCase{"PasswordNotInSession",
                           [](TLarderTableDesign& S) {
                               // The design names a password, but the session does not hold it and
                               // no password callback is installed. That is a different error from
                               // naming no password at all, the case before.
                               S.Encrypted = true;
                               S.Password = "secret";
                           },
                           errPasswordRequired}),
    [](const ::testing::TestParamInfo<TInvalidDesignCase>& Info) { return std::string(Info.param.Name); });

// The widest key every page of an index can hold three entries of, by page
// size, compression and the index's kind: a branch entry is the key and 8
// bytes (4 without key statistics), a leaf entry the key and 4 bytes plus
// one count byte for compression 1 or 2 and two for 3; a non-unique key adds
// its 4-byte record ID. Width counts the key fields with their null bytes.
struct TKeyWidthCase {
    // Worked through for 1024 bytes, non-unique, with statistics: a key of 325 bytes plus 4 for
    // the record ID plus 8 makes a branch entry of 337, and three of them take 1011 bytes. With
    // 326 they would take 1014, which no longer fits beside what the page needs for itself.
    int32_t IndexPageSize;
    uint8_t Compression;
    bool Unique;
    bool NoKeyStatistics;
    // A primary key gets no record ID, just like a unique one.
    bool Primary;
    // Counted without the record ID, so for a non-unique index the stored KeySize is 4 bytes
    // larger.
    uint32_t WidestAccepted;
};

// Needs no directory or table owner, since the design is only validated; hence TestWithParam and
// not the fixture above.
class KeyWidthBoundaryTest : public ::testing::TestWithParam<TKeyWidthCase> {};

// A design whose one tested index has key fields of exactly Width bytes:
// strings of up to 512 characters, each segment two bytes longer.
TLarderTableDesign KeyOfWidth(const TKeyWidthCase& Case, uint32_t Width) {
    // Width must be at least 3, the key width of a string of length 1. A width of 1349 becomes
    // segments of 514, 514 and 321 bytes, that is strings of length 512, 512 and 319.
    TLarderTableDesign Design;
    TLarderIndexDesign Index;
    for (uint32_t Left = Width; Left > 0;) {
        uint32_t Segment = std::min<uint32_t>(Left, MaxStringLength + 2);
        // A rest of 1 or 2 bytes cannot be a segment, since its string would have no length. The
        // current segment is then cut so that 3 bytes remain: 515 is split into 512 and 3, not
        // into 514 and 1.
        if (Left - Segment > 0 && Left - Segment < 3)
            Segment = Left - 3;
        // The number of fields so far makes the names K0, K1 and so on, all different, as field
        // names must be.
        const std::string Name = "K" + std::to_string(Design.Fields.size());
        Design.Fields.push_back(Field(Name, dtString, 0, uint16_t(Segment - 2)));
        Index.Fields.push_back(Name);
        Left -= Segment;
    }
    Index.Unique = Case.Unique;
    Index.Compression = Case.Compression;
    Index.NoKeyStatistics = Case.NoKeyStatistics;
    // The primary index goes without a name, while a secondary one would be refused without it.
    if (Case.Primary) {
        Design.HasPrimaryIndex = true;
        Design.PrimaryIndex = Index;
    } else {
        Index.Name = "ByK";
        Design.Indexes = {Index};
    }
    Design.IndexPageSize = Case.IndexPageSize;
    return Design;
}

TEST_P(KeyWidthBoundaryTest, TheWidestKeyIsAcceptedAndOneByteMoreRefused) {
    const TKeyWidthCase& Case = GetParam();
    // The accepted side of the limit: a design refused here throws and fails the test before the
    // layout is looked at.
    const TLarderTableLayout Layout = ValidateTableDesign(KeyOfWidth(Case, Case.WidestAccepted), "T");
    // Slot 0 is the primary index, the automatic one if the design has none, so the secondary
    // index under test is in slot 1.
    const TLarderIndexDefinition& Index = Layout.Indexes[Case.Primary ? 0 : 1];
    // For 1024 bytes and no compression, a non-unique key of 325 is stored as 329, while a unique
    // one of 329 stays 329: both fill the branch entry equally.
    EXPECT_EQ(Index.KeySize, Case.WidestAccepted + (Case.Unique || Case.Primary ? 0 : KeySuffixSize));
    // The refused side: the same index, one byte wider, by way of a longer last string.
    EXPECT_EQ(test::ErrorOf([&] { ValidateTableDesign(KeyOfWidth(Case, Case.WidestAccepted + 1), "T"); }),
              errInvalidKeySize);
}

// Sets Unique, NoKeyStatistics and Primary to false. The leaf entry then adds at most 4 + 2 bytes
// to the key against 8 in the branch entry, so the widest key is the same for all four
// compressions of a page size.
TKeyWidthCase NonUniqueCase(int32_t PageSize, uint8_t Compression, uint32_t Widest) {
    return {PageSize, Compression, false, false, false, Widest};
}

// Non-unique with key statistics, the usual kind: the branch entry decides.
// At 16384 bytes the key length limit comes first.
INSTANTIATE_TEST_SUITE_P(
    NonUnique, KeyWidthBoundaryTest,
    ::testing::Values(NonUniqueCase(1024, 0, 325), NonUniqueCase(1024, 1, 325), NonUniqueCase(1024, 2, 325),
                      NonUniqueCase(1024, 3, 325), NonUniqueCase(1500, 0, 483), NonUniqueCase(1500, 1, 483),
                      NonUniqueCase(1500, 2, 483), NonUniqueCase(1500, 3, 483), NonUniqueCase(2048, 0, 666),
                      NonUniqueCase(2048, 1, 666), NonUniqueCase(2048, 2, 666), NonUniqueCase(2048, 3, 666),
                      NonUniqueCase(4096, 0, 1349), NonUniqueCase(4096, 1, 1349), NonUniqueCase(4096, 2, 1349),
                      NonUniqueCase(4096, 3, 1349), NonUniqueCase(8192, 0, 2714), NonUniqueCase(8192, 1, 2714),
                      NonUniqueCase(8192, 2, 2714), NonUniqueCase(8192, 3, 2714), NonUniqueCase(16384, 0, 4106),
                      NonUniqueCase(16384, 1, 4106), NonUniqueCase(16384, 2, 4106), NonUniqueCase(16384, 3, 4106)));

// Unique keys have no suffix; without statistics the compressed leaf entry
// decides; the primary index follows the same rule.
INSTANTIATE_TEST_SUITE_P(
    OtherKinds, KeyWidthBoundaryTest,
    ::testing::Values(TKeyWidthCase{1024, 0, true, false, false, 329}, TKeyWidthCase{1024, 3, true, false, true, 329},
                      TKeyWidthCase{4096, 0, true, false, true, 1353}, TKeyWidthCase{1024, 0, false, true, false, 329},
                      TKeyWidthCase{1024, 1, false, true, false, 328}, TKeyWidthCase{1024, 2, false, true, false, 328},
                      TKeyWidthCase{1024, 3, false, true, false, 327}, TKeyWidthCase{1024, 0, true, true, false, 333},
                      TKeyWidthCase{1024, 1, true, true, false, 332}, TKeyWidthCase{1024, 2, true, true, false, 332},
                      TKeyWidthCase{1024, 3, true, true, false, 331}, TKeyWidthCase{8192, 3, true, true, false, 2720}));

TEST_F(TableCreationTest, EncryptedTableKeepsItsHeaderPlainAndItsDefinitionsEnciphered) {
    // The password has to be in the session before the table is created, otherwise creation ends
    // with errPasswordRequired.
    FOwner.GetSessionManager().AddPassword("s3cret");
    TLarderTableDesign Design = StockDesign();
    Design.Encrypted = true;
    Design.Password = "s3cret";
    CreateTable(FOwner, "Locked", Design);

    const std::vector<uint8_t> Data = ReadBytes(Path("Locked.dat"));
    TLarderDataHeader H;
    std::memcpy(&H, Data.data(), sizeof H);
    EXPECT_EQ(+H.VersionNum, DataFileVersion);
    // The header can be read without the password, so a program can learn from it that the table
    // is encrypted and check a password against its digest.
    EXPECT_EQ(+H.Encrypted, 1);
    EXPECT_EQ(+H.FieldCount, 5);
    EXPECT_EQ(H.Description.Get(), "Stock per shade and location");
    EXPECT_NE(H.Digest, TMD5Digest{});
    TLarderPassword* Password = FOwner.GetSessionManager().GetDataPassword("s3cret");
    ASSERT_NE(Password, nullptr);
    // The digest in the header is a check value, which CompareDigest can match to the password
    // without the password being stored.
    EXPECT_TRUE(Password->CompareDigest(H.Digest));

    // The stored definitions are not the plain ones, and decipher to them.
    TLarderTableLayout Layout = ValidateTableDesign(Design, "Locked");
    // Builds the bytes the file would hold unencrypted, from the same validated layout. Each
    // definition passes through StoredPart first, because the comparison below covers every byte.
    std::vector<uint8_t> Plain;
    for (const TLarderFieldDefinition& D : Layout.Fields) {
        const TLarderFieldDefinition S = StoredPart(D);
        const auto* P = reinterpret_cast<const uint8_t*>(&S);
        Plain.insert(Plain.end(), P, P + FieldDefinitionSize);
    }
    // Without records, all that follows the plain header is field definitions.
    std::vector<uint8_t> Stored(Data.begin() + DataHeaderSize, Data.end());
    EXPECT_NE(Stored, Plain);
    // Deciphers in place and as one buffer: the cipher context restarts with every call, so going
    // definition by definition would not undo an encryption made over the whole block.
    Password->Decrypt(Stored.data(), static_cast<uint32_t>(Stored.size()));
    EXPECT_EQ(Stored, Plain);

    // The index header is enciphered too: its version byte is not readable.
    const std::vector<uint8_t> Index = ReadBytes(Path("Locked.idx"));
    std::vector<uint8_t> IndexHeader(Index.begin(), Index.begin() + IndexHeaderSize);
    // A single enciphered byte can equal its plain value by chance, about once in 256. Two bytes
    // have to look plain together before the test fails.
    const bool PlainLooking = IndexHeader[8] == IndexFileVersion && IndexHeader[29] == 1;
    EXPECT_FALSE(PlainLooking);
    // The index header is a buffer of its own, so it is deciphered alone, without the index
    // definitions behind it.
    Password->Decrypt(IndexHeader.data(), IndexHeaderSize);
    EXPECT_EQ(IndexHeader[8], IndexFileVersion);
}

TEST_F(TableCreationTest, AskedPasswordIsUsedWhenTheApplicationSuppliesIt) {
    // The callback's state: the session to add the password to and a count of the calls.
    struct TAnswer {
        TLarderSessionManager* Session;
        int Calls = 0;
    } Answer{&FOwner.GetSessionManager()};
    // The lambda captures nothing and gets its state through the data pointer. Answer is a local
    // variable, so nothing may ask for a password after this test has ended.
    FOwner.GetSessionManager().SetPasswordCallback(&Answer, [](void* Data) {
        auto* A = static_cast<TAnswer*>(Data);
        ++A->Calls;
        // Returning true is not enough by itself: the password must be in the session by then, as
        // creation goes on with what the session holds.
        A->Session->AddPassword("given");
        return true;
    });
    TLarderTableDesign Design = StockDesign();
    Design.Encrypted = true;
    Design.Password = "given";
    CreateTable(FOwner, "Asked", Design);
    // One request is enough; the password added by the callback serves the rest of the creation.
    EXPECT_EQ(Answer.Calls, 1);
    EXPECT_TRUE(std::filesystem::exists(Path("Asked.dat")));
}

// Works on names alone, so the directory D need not exist.
TEST(TableFileNamesTest, NamesFollowTheDataExtension) {
    struct TCase {
        const char* Table;
        const char* Data;
        const char* Index;
        const char* Blob;
    };
    // Blanks, tabs and line ends around the name are dropped, and the data extension is recognised
    // in any letter case and replaced by the configured spelling. Any other ending, such as .old,
    // is part of the table name and stays.
    const TCase Cases[] = {
        {"Shades", "D/Shades.dat", "D/Shades.idx", "D/Shades.blb"},
        {"Shades.dat", "D/Shades.dat", "D/Shades.idx", "D/Shades.blb"},
        {"Shades.DAT", "D/Shades.dat", "D/Shades.idx", "D/Shades.blb"},
        {"  Shades  ", "D/Shades.dat", "D/Shades.idx", "D/Shades.blb"},
        {"\tShades\r\n", "D/Shades.dat", "D/Shades.idx", "D/Shades.blb"},
        {"Shades.old", "D/Shades.old.dat", "D/Shades.old.idx", "D/Shades.old.blb"},
    };
    for (const TCase& C : Cases) {
        // The separator is added only when the directory lacks one, so both spellings give the
        // same paths.
        for (const char* Dir : {"D", "D/"}) {
            const TLarderTableFileNames N = MakeTableFileNames(Dir, C.Table, ".dat", ".idx", ".blb");
            EXPECT_EQ(N.Data, C.Data) << C.Table;
            EXPECT_EQ(N.Index, C.Index) << C.Table;
            EXPECT_EQ(N.Blob, C.Blob) << C.Table;
        }
    }
    // Temporary tables use their own extensions, replacing only the data one.
    const TLarderTableFileNames T = MakeTableFileNames("D/", "Tmp.tdt", ".tdt", ".tix", ".tbl");
    // The .tdt in the name is recognised because it is the data extension passed in this call;
    // were it taken for part of the name, the result would be Tmp.tdt.tdt.
    EXPECT_EQ(T.Data, "D/Tmp.tdt");
    EXPECT_EQ(T.Index, "D/Tmp.tix");
    // The extension compares like the table key does, code-page letters too,
    // so the table the key names and the files opened for it agree.
    const TLarderTableFileNames U = MakeTableFileNames("D/", "Shades.D\xC4T", ".d\xE4t", ".idx", ".blb");
    // The bytes C4 and E4 are the capital and small form of one letter in the Western code page.
    // The path takes the configured small form, not the spelling of the caller.
    EXPECT_EQ(U.Data, "D/Shades.d\xE4t");
    EXPECT_EQ(U.Index, "D/Shades.idx");
}

} // namespace
} // namespace larder
