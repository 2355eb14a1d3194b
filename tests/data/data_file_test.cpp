// The data file's header counters and field definitions.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/data/data_file.h"
#include "engine/managers/engine_manager.h"
#include "engine/types/field_types.h"

namespace larder {
namespace {

// Packed members cannot bind to the references the assertions take.
template <typename T>
T Unpacked(T Value) {
    return Value;
}

// Fills in only the design of a field. Members left at zero, such as the number and the offset,
// are assigned when the definitions are installed.
TLarderFieldDefinition Field(const char* Name, uint8_t Type, uint8_t SubType = 0, uint16_t Length = 0) {
    TLarderFieldDefinition D{};
    D.FieldName.Set(Name);
    D.DataType = Type;
    D.SubType = SubType;
    D.Length = Length;
    return D;
}

// Gives the tests a data file with the header of a new table but no file on disk, so counters and
// definitions can be checked purely in memory.
class TTestDataFile : public TLarderDataFile {
public:
    TTestDataFile() {
        FHeader.VersionNum = DataFileVersion;
        FHeader.FileSignature = StandardSignatureDigest;
        // The next ending record is one past the last record, so a table without records starts at
        // 1 and not at 0.
        FHeader.NextEndingRecord = 1;
        SetHeaderDirty(true);
    }
    // Lets a test begin with an unmarked header without writing one, so that a later mark must
    // come from the call under test.
    void MarkClean() { SetHeaderDirty(false); }
};

TEST(DataFileHeader, NewHeaderIsVersionSixWithNoRecords) {
    TTestDataFile F;
    EXPECT_EQ(F.GetVersionNum(), 6);
    EXPECT_EQ(F.Header().FileSignature, StandardSignatureDigest);
    EXPECT_EQ(F.GetNextEndingRecord(), 1);
    EXPECT_EQ(F.GetNextFreeRecordNumber(), 0);
    EXPECT_EQ(F.GetRecordCount(), 0);
    EXPECT_TRUE(F.HeaderDirty());
}

TEST(DataFileHeader, SettersMarkTheHeaderOnlyOnAChange) {
    TTestDataFile F;
    struct Setter {
        const char* Name;
        // Pointers to members let one loop put each counter through the same steps, with its
        // getter beside its setter.
        void (TLarderDataFile::*Set)(int32_t);
        int32_t (TLarderDataFile::*Get)() const;
    };
    const Setter Setters[] = {
        {"RecordCount", &TLarderDataFile::SetRecordCount, &TLarderDataFile::GetRecordCount},
        {"LastRecordID", &TLarderDataFile::SetLastRecordID, &TLarderDataFile::GetLastRecordID},
        {"LastAutoIncID", &TLarderDataFile::SetLastAutoIncID, &TLarderDataFile::GetLastAutoIncID},
        {"LastBlobSignature", &TLarderDataFile::SetLastBlobSignature, &TLarderDataFile::GetLastBlobSignature},
        {"NextFreeRecord", &TLarderDataFile::SetNextFreeRecordNumber, &TLarderDataFile::GetNextFreeRecordNumber},
    };
    for (const Setter& S : Setters) {
        SCOPED_TRACE(S.Name);
        // Setting the current value must leave the header unmarked, since a mark would cause a
        // needless header write. The change to 17 must then mark it.
        F.MarkClean();
        (F.*S.Set)((F.*S.Get)());
        EXPECT_FALSE(F.HeaderDirty()) << "same value";
        (F.*S.Set)(17);
        EXPECT_TRUE(F.HeaderDirty());
        EXPECT_EQ((F.*S.Get)(), 17);
    }
    F.MarkClean();
    // The loop left the record count at 17, so the increment gives 18 and the decrement brings it
    // back to 17.
    F.IncRecordCount();
    EXPECT_TRUE(F.HeaderDirty());
    EXPECT_EQ(F.GetRecordCount(), 18);
    F.MarkClean();
    F.DecRecordCount();
    EXPECT_TRUE(F.HeaderDirty());
    EXPECT_EQ(F.GetRecordCount(), 17);
}

TEST(DataFileHeader, NextRecordIDAndBlobSignatureWrapToOne) {
    TTestDataFile F;
    // The header holds the last ID given out, so a new table's 0 yields 1 first.
    EXPECT_EQ(F.GetNextRecordID(), 1);
    EXPECT_EQ(F.GetNextRecordID(), 2);
    // This is the largest 32-bit signed value. Adding one would overflow, so the next ID starts
    // over at 1, skipping 0 and the negative numbers.
    F.SetLastRecordID(2147483647);
    F.MarkClean();
    EXPECT_EQ(F.GetNextRecordID(), 1);
    EXPECT_EQ(F.GetLastRecordID(), 1);
    EXPECT_TRUE(F.HeaderDirty());

    // One below the limit, to show that the largest value is itself still given out before the
    // wrap.
    F.SetLastBlobSignature(2147483646);
    EXPECT_EQ(F.GetNextBlobSignature(), 2147483647);
    EXPECT_EQ(F.GetNextBlobSignature(), 1);
}

TEST(DataFileHeader, UpdateHeaderSetsTheGivenFields) {
    TTestDataFile F;
    F.MarkClean();
    TMD5Digest Digest{};
    Digest.Bytes[3] = 9;
    // The major version is the second argument and the minor version the last. Their different
    // values, 2 and 7, would reveal a mix-up.
    F.UpdateHeader(0x0409, 2, 100, 512, 4096, "Stock per shade", Digest, true, 7);
    EXPECT_TRUE(F.HeaderDirty());
    EXPECT_EQ(F.GetLocaleID(), 0x0409);
    EXPECT_EQ(F.GetUserMajorVersion(), 2);
    EXPECT_EQ(F.GetUserMinorVersion(), 7);
    EXPECT_EQ(F.GetLastAutoIncID(), 100);
    EXPECT_EQ(F.GetBlobBlockSize(), 512);
    EXPECT_EQ(F.GetIndexPageSize(), 4096);
    EXPECT_EQ(F.GetDescription(), "Stock per shade");
    EXPECT_TRUE(F.GetEncrypted());
    EXPECT_EQ(F.Header().Digest, Digest);
    // 150 characters are cut to the 100 that fit, without an error.
    F.UpdateHeader(0, 0, 0, 0, 0, std::string(150, 'd'), {}, false, 0);
    EXPECT_EQ(F.GetDescription().size(), 100u) << "descriptions hold at most 100 characters";
}

TEST(DataFileDefinitions, InstallAndLookUp) {
    TTestDataFile F;
    F.InstallFieldDefinitions(
        {Field("ManCode", dtString, 0, 5), Field("Notes", dtBlob, stMemo), Field("Qty", dtInteger)});
    EXPECT_EQ(F.GetFieldCount(), 3);
    EXPECT_EQ(F.GetBlobFieldCount(), 1);
    EXPECT_EQ(F.GetRecordLength(), 48) << "25 + 7 + 9 + 5 = 46, rounded up";
    // The header size takes in the definitions: 512 + 3 x 768 = 2816, the position of the first
    // record.
    EXPECT_EQ(F.GetHeaderSize(), 512u + 3 * 768u);
    EXPECT_TRUE(F.FieldsAreDirty());

    EXPECT_EQ(F.GetFieldNumber("qty"), 3);
    // The two built-in fields have negative positions, -1 and -2, so 0 is free to mean that no
    // field has the name. Names are compared without regard to case.
    EXPECT_EQ(F.GetFieldNumber("RECORDID"), -1);
    EXPECT_EQ(F.GetFieldNumber("RecordHash"), -2);
    EXPECT_EQ(F.GetFieldNumber("Missing"), 0);

    TLarderFieldDefinition* Notes = F.GetFieldDefinitionByName("NOTES");
    ASSERT_NE(Notes, nullptr);
    EXPECT_EQ(Unpacked(Notes->FieldNum), 2);
    EXPECT_EQ(Unpacked(Notes->FieldPos), 2);
    EXPECT_EQ(F.GetFieldDefinitionByName("Nope"), nullptr);
    // Field numbers are unsigned 16-bit values, so position -1 appears as 65535 and -2 as 65534.
    EXPECT_EQ(Unpacked(F.GetFieldDefinitionByName("recordid")->FieldNum), 65535);

    EXPECT_EQ(F.GetFieldDefinitionByPos(1)->FieldName.Get(), "ManCode");
    // The built-in fields lie in the fixed part of the record: RecordID takes bytes 5 to 8 and
    // RecordHash starts at 9. Both end before byte 25, where the table's own fields begin.
    EXPECT_EQ(Unpacked(F.GetFieldDefinitionByPos(-1)->Offset), 5);
    EXPECT_EQ(Unpacked(F.GetFieldDefinitionByPos(-2)->Offset), 9);
    // Valid positions are 1 to 3 and the built-in -1 and -2. The values just outside, 0, 4 and -3,
    // give a null pointer and no error.
    EXPECT_EQ(F.GetFieldDefinitionByPos(0), nullptr);
    EXPECT_EQ(F.GetFieldDefinitionByPos(4), nullptr);
    EXPECT_EQ(F.GetFieldDefinitionByPos(-3), nullptr);

    EXPECT_EQ(F.GetFieldDefinitionByNumber(3)->FieldName.Get(), "Qty");
    EXPECT_EQ(F.GetFieldDefinitionByNumber(65534)->FieldName.Get(), "RecordHash");
    EXPECT_EQ(F.GetFieldDefinitionByNumber(9), nullptr);
}

TEST(DataFileDefinitions, UpdateReplacesOnlyTheDescriptiveParts) {
    TTestDataFile F;
    F.InstallFieldDefinitions({Field("ManCode", dtString, 0, 5), Field("Qty", dtInteger)});
    // A copy, not a reference, because the update changes the installed definition in place.
    const TLarderFieldDefinition Before = *F.GetFieldDefinitionByPos(2);
    // Data type and length differ from the installed field on purpose; both have to be ignored by
    // the update.
    TLarderFieldDefinition New = Field("Quantity", dtFloat, 0, 77);
    New.FieldNum = 2;
    New.SubType = stAutoInc;
    New.Description.Set("how many");
    New.Required = 1;
    New.Minimum.Set("0");
    New.Maximum.Set("99");
    New.Default.Set("1");
    // Installing placed Qty at 25 + 7 = 32. Taking over 999 would make existing records be read at
    // the wrong place.
    New.Offset = 999;
    New.CharCase = fcUpperCase;
    New.Hidden = 1;
    New.Compression = 5;
    F.UpdateFieldDefinitionByPos(2, New);
    const TLarderFieldDefinition& After = *F.GetFieldDefinitionByPos(2);
    EXPECT_EQ(After.FieldName.Get(), "Quantity");
    EXPECT_EQ(+After.SubType, stAutoInc);
    EXPECT_EQ(After.Description.Get(), "how many");
    EXPECT_EQ(+After.Required, 1);
    EXPECT_EQ(After.Minimum.Get(), "0");
    EXPECT_EQ(After.Maximum.Get(), "99");
    EXPECT_EQ(After.Default.Get(), "1");
    // Type, length, offset and size describe how stored records are laid out, so they must survive
    // an update that rewrites no records.
    EXPECT_EQ(+After.DataType, +Before.DataType);
    EXPECT_EQ(Unpacked(After.Length), Unpacked(Before.Length));
    EXPECT_EQ(Unpacked(After.Offset), Unpacked(Before.Offset));
    EXPECT_EQ(Unpacked(After.DataSize), Unpacked(Before.DataSize));
    EXPECT_EQ(+After.CharCase, +Before.CharCase);
    EXPECT_EQ(+After.Hidden, +Before.Hidden);
    EXPECT_EQ(+After.Compression, +Before.Compression);
}

TEST(DataFileDefinitions, PackedDefinitionsCarryOnlyStoredMembers) {
    TTestDataFile F;
    auto Name = Field("Name", dtString, 0, 20);
    Name.CharCase = fcUpperCase;
    Name.Default.Set("X");
    Name.Hidden = 1;
    F.InstallFieldDefinitions({Name, Field("Memo", dtBlob, stMemo)});
    // In-memory members never reach the file.
    F.GetFieldDefinitionByName("Name");
    // Makes sure the member isn't zero in memory; otherwise the zero found at byte 589 would prove
    // nothing about packing.
    ASSERT_EQ(Unpacked(F.GetFieldDefinitionByPos(1)->FieldPos), 1);

    const auto Bytes = F.PackFieldDefinitions();
    ASSERT_EQ(Bytes.size(), 2 * 768u);
    EXPECT_EQ(Bytes[589], 0) << "FieldPos is written as zero";
    EXPECT_EQ(Bytes[164], dtString);
    EXPECT_EQ(Bytes[175], fcUpperCase);
    EXPECT_EQ(Bytes[485], 1);
    // Definitions follow one another without a gap, so the second field's data type is at 768 +
    // 164.
    EXPECT_EQ(Bytes[768 + 164], dtBlob);

    auto Dirty = Bytes;
    // Puts values in two places that reading has to ignore, while Bytes stays unchanged for the
    // comparison at the end.
    Dirty[589] = 5;    // FieldPos
    Dirty[700] = 0xEE; // reserved space
    TTestDataFile G;
    G.UnpackFieldDefinitions(Dirty.data(), Dirty.size());
    // Definitions just unpacked match their source, so there is nothing to write back.
    EXPECT_FALSE(G.FieldsAreDirty());
    ASSERT_EQ(G.FieldDefinitions().size(), 2u);
    EXPECT_EQ(Unpacked(G.FieldDefinitions()[0].FieldPos), 0) << "ignored on reading";
    // Reserved bytes are zero in memory whatever the file holds there, so stray values can't be
    // carried into the next write.
    EXPECT_EQ(G.FieldDefinitions()[0].EmptySpace[8], 0);
    EXPECT_EQ(G.FieldDefinitions()[0].Default.Get(), "X");
    // The second definition wasn't altered, so all 768 bytes must come back exactly, not just the
    // members tested one by one.
    EXPECT_EQ(std::memcmp(&G.FieldDefinitions()[1], Bytes.data() + 768, 768), 0);
}

} // namespace
} // namespace larder
