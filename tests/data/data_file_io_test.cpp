// The data file on disk: header and definitions written and read back, the
// version and signature checks, encryption, the deleted-record chain, the
// table limits and the header of a closed table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "engine/crypto/md5.h"
#include "engine/data/data_file.h"
#include "engine/data/record.h"
#include "engine/files/buffer_guard.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/password.h"
#include "engine/managers/session_manager.h"
#include "engine/types/field_types.h"
#include "tests/helpers/error_of.h"
#include "tests/helpers/temp_dir.h"

namespace larder {
namespace {

// Writes small tables to a temporary directory, then checks them both through TLarderDataFile and
// by reading or patching raw bytes at fixed offsets. CreateTable sets up a three-field table and
// closes it, so a test that opens the path afterwards sees what reached the disk. The layout
// behind the offsets is a 512-byte header, 768 bytes for each field definition, then the records,
// 48 bytes each in the three-field table. Expected failures are compared as error codes through
// ErrorOf, where 0 means no error. The engine is shared between tests, so the fixture puts back
// the settings they change.
template <typename T>
T Unpacked(T Value) {
    return Value;
}

// Value-initialising D leaves each member not set here at zero. Numbers, positions and offsets are
// worked out later by InstallFieldDefinitions, so callers give only the design of the field.
TLarderFieldDefinition Field(const char* Name, uint8_t Type, uint8_t SubType = 0, uint16_t Length = 0) {
    TLarderFieldDefinition D{};
    D.FieldName.Set(Name);
    D.DataType = Type;
    D.SubType = SubType;
    D.Length = Length;
    return D;
}

std::vector<uint8_t> FileBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

// Opening with in and out together keeps the existing content; out alone would truncate the file.
// A Pos equal to the file size appends, which BytesBeyondTheCountedRecordsAreAccepted uses.
void PatchFile(const std::string& Path, std::size_t Pos, const void* Bytes, std::size_t Size) {
    std::fstream F(Path, std::ios::binary | std::ios::in | std::ios::out);
    F.seekp(static_cast<std::streamoff>(Pos));
    F.write(static_cast<const char*>(Bytes), static_cast<std::streamsize>(Size));
}

class DataFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Dir.Path().empty());
        Path = Dir / "shades.dat";
    }
    // Runs after a failed assertion in the test body too, so a changed signature or record limit
    // can't leak into the next test.
    void TearDown() override {
        Engine().FSignatureDigest = StandardSignatureDigest;
        Engine().FMaximumNumRecords = SavedMaxRecords;
    }

    // A new table of three fields and Records records with IDs 1, 2, ….
    void CreateTable(int Records, TLarderCipherData* Cipher = nullptr, const TMD5Digest& Check = {}) {
        TLarderDataFile F;
        F.SetFileName(Path);
        F.SetProperFileName("Shades");
        F.CreateFile();
        // Definitions come before the records because they fix the record length: 25 fixed bytes +
        // 7 + 9 + 5 = 46, rounded up to 48.
        F.InstallFieldDefinitions(
            {Field("ManCode", dtString, 0, 5), Field("Notes", dtBlob, stMemo), Field("Qty", dtInteger)});
        F.UpdateHeader(0, 1, 0, 512, 4096, "Stock", Check, Cipher != nullptr, 2);
        // Set before anything is flushed, so definitions and records go to disk enciphered when a
        // cipher is given. The Encrypted flag passed to UpdateHeader depends on the same pointer,
        // which keeps the two in step.
        F.SetCipherData(Cipher);
        for (int I = 1; I <= Records; ++I) {
            TLarderBufferGuard Guard(F);
            int32_t Number = 0;
            // With no deleted records to reuse, each call extends the file by one slot, so the
            // numbers run 1, 2, 3. A fatal assertion here leaves only this helper, and the calling
            // test carries on.
            ASSERT_TRUE(F.TakeRecordSlot(nullptr, Guard, Number));
            ASSERT_EQ(Number, I);
            auto* R = Guard.As<TLarderRecord>();
            R->SetID(F.GetNextRecordID());
            PutFieldValue(*F.GetFieldDefinitionByPos(1), R->Data(), "AB");
            // TakeRecordSlot moves the next ending record but not the record count, so whoever
            // takes a slot has to count it.
            F.IncRecordCount();
        }
        Flush(F);
        F.CloseFile();
    }
    // Writes records, then definitions, then the header, so the header with its counters goes out
    // last. Passing true writes the header even when it isn't marked as changed.
    static void Flush(TLarderDataFile& F) {
        F.FlushBuffers();
        F.WriteDefinitions();
        F.WriteHeader(true);
    }
    void OpenTable(TLarderDataFile& F) {
        F.SetFileName(Path);
        F.SetProperFileName("Shades");
        F.OpenFile();
    }
    // Reads the chain link out of the record itself: the number of the next deleted record, or 0
    // at the end of the chain.
    int32_t RecordLink(TLarderDataFile& F, int32_t Number) {
        TLarderBufferGuard Guard(F);
        EXPECT_TRUE(Guard.Get(nullptr, 0, static_cast<uint32_t>(Number)));
        return Guard.As<TLarderRecord>()->GetNextFreeNumber();
    }

    test::TTempDir Dir;
    std::string Path;
    // Read when the fixture is constructed, which happens anew for each test and before its body
    // can lower the limit.
    int32_t SavedMaxRecords = Engine().FMaximumNumRecords;
};

TEST_F(DataFileTest, AnEmptyTableIsItsHeaderAndDefinitions) {
    CreateTable(0);
    // 512 + 3 x 768 = 2816 bytes, which is also where record 1 will start.
    EXPECT_EQ(std::filesystem::file_size(Path), 512u + 3 * 768u);
    TLarderDataFile F;
    OpenTable(F);
    EXPECT_EQ(F.GetNextEndingRecord(), 1);
    EXPECT_EQ(F.GetNextFreeRecordNumber(), 0);
    EXPECT_EQ(F.GetRecordCount(), 0);
    EXPECT_EQ(F.GetVersionNum(), 6);
    EXPECT_EQ(test::ErrorOf([&] { F.CheckHeader(); }), 0);
}

TEST_F(DataFileTest, HeaderAndDefinitionsReadBackAsWritten) {
    CreateTable(4);
    const auto Bytes = FileBytes(Path);
    ASSERT_EQ(Bytes.size(), 512u + 3 * 768u + 4 * 48u);
    // Byte 8 holds the version and byte 71 the length of the description, 5 for "Stock". The
    // description's 100 characters follow, which puts the Encrypted flag at 71 + 1 + 100 = 172.
    EXPECT_EQ(Bytes[8], 6);
    EXPECT_EQ(Bytes[71], 5);
    EXPECT_EQ(Bytes[512 + 2], 7) << "the first definition's name length";

    TLarderDataFile F;
    OpenTable(F);
    EXPECT_EQ(F.GetDescription(), "Stock");
    EXPECT_EQ(F.GetUserMajorVersion(), 1);
    EXPECT_EQ(F.GetUserMinorVersion(), 2);
    EXPECT_EQ(F.GetRecordCount(), 4);
    EXPECT_EQ(F.GetLastRecordID(), 4);
    EXPECT_EQ(F.GetNextEndingRecord(), 5);
    EXPECT_EQ(F.GetRecordLength(), 48);
    EXPECT_EQ(F.GetBlobFieldCount(), 1);
    EXPECT_EQ(F.GetFieldNumber("qty"), 3);
    // The first field starts at 25 and takes 7 bytes, one for its null flag and 6 for data, so
    // Notes starts at 32.
    EXPECT_EQ(Unpacked(F.GetFieldDefinitionByName("Notes")->Offset), 32);
    EXPECT_EQ(test::ErrorOf([&] { F.CheckHeader(); }), 0);
    EXPECT_FALSE(F.HeaderDirty()) << "a header just read is clean";
    EXPECT_GT(F.GetLastUpdated(), 45000.0) << "a local date after 2023 as a day count";

    TLarderBufferGuard Guard(F);
    ASSERT_TRUE(Guard.Get(nullptr, 0, 3));
    EXPECT_EQ(Guard.As<TLarderRecord>()->GetID(), 3);
    // CreateTable never sets a status, so a newly added slot has to read as active without one.
    EXPECT_EQ(Guard.As<TLarderRecord>()->GetStatus(), RecordActive);
}

TEST_F(DataFileTest, EveryHeaderWriteAdvancesTheStamp) {
    CreateTable(1);
    TLarderDataFile F;
    OpenTable(F);
    // Copied out of the header now, because GetHeader would show the advanced stamp after the
    // write.
    const int32_t Before = F.GetHeader().UpdateStamp;
    EXPECT_FALSE(F.WriteHeader(false)) << "nothing changed";
    F.SetRecordCount(9);
    EXPECT_TRUE(F.WriteHeader(false));
    // The unary plus turns the packed member into a temporary, which the assertion's reference
    // parameter can bind to.
    EXPECT_EQ(+F.GetHeader().UpdateStamp, Before + 1);
    // The byte on disk is 1 although the flag is cleared in memory by the write. A reopened file
    // still reports a clean header, so the stored value isn't taken over on opening.
    EXPECT_EQ(FileBytes(Path)[197], 1) << "IsDirty is written as it was at write time";
    F.CloseFile();
    TLarderDataFile G;
    OpenTable(G);
    EXPECT_EQ(G.GetRecordCount(), 9);
    EXPECT_FALSE(G.HeaderDirty());
}

TEST_F(DataFileTest, VersionAndSignatureAreChecked) {
    CreateTable(1);
    struct Case {
        uint8_t Version;
        uint8_t SignatureByte;
        uint16_t Code;
    };
    // Versions below 6 give errWrongVersion, while a newer version or a foreign signature gives
    // errInvalidTableFile. Byte 9 is the first byte of the signature, and 0x8A is its standard
    // value.
    const Case Cases[] = {{5, 0x8A, errWrongVersion},
                          {0, 0x8A, errWrongVersion},
                          {7, 0x8A, errInvalidTableFile},
                          {6, 0x00, errInvalidTableFile},
                          {6, 0x8A, 0}};
    for (const Case& C : Cases) {
        // Both bytes are written for each case, so no case depends on what the one before it left
        // in the file.
        PatchFile(Path, 8, &C.Version, 1);
        PatchFile(Path, 9, &C.SignatureByte, 1);
        TLarderDataFile F;
        F.SetFileName(Path);
        F.SetProperFileName("Shades");
        EXPECT_EQ(test::ErrorOf([&] { F.OpenFile(); }), C.Code) << int(C.Version);
        EXPECT_EQ(F.IsOpen(), C.Code == 0) << "a failed open leaves the file closed";
        if (C.Code != 0) {
            // The error carries the proper file name set before opening, not the path.
            EXPECT_EQ(Engine().LastError().FLastErrorTableName, "Shades");
        }
    }
}

TEST_F(DataFileTest, ACustomSignatureOpensItsOwnAndStandardTables) {
    CreateTable(0); // standard signature
    Engine().SetSignature("Quor");
    const std::string Own = Dir / "own.dat";
    {
        TLarderDataFile F;
        F.SetFileName(Own);
        F.CreateFile();
        F.InstallFieldDefinitions({Field("A", dtInteger)});
        Flush(F);
    }
    // The signature stored in a new file is the MD5 digest of the engine's signature text.
    EXPECT_EQ(FileBytes(Own)[9], MD5Digest("Quor").Bytes[0]);
    TLarderDataFile A, B;
    // An engine with its own signature still accepts standard tables; only tables carrying some
    // other custom signature are refused.
    EXPECT_EQ(test::ErrorOf([&] { OpenTable(A); }), 0);
    B.SetFileName(Own);
    EXPECT_EQ(test::ErrorOf([&] { B.OpenFile(); }), 0);
    B.CloseFile();
    Engine().SetSignature("Other");
    TLarderDataFile C;
    C.SetFileName(Own);
    EXPECT_EQ(test::ErrorOf([&] { C.OpenFile(); }), errInvalidTableFile);
    Engine().SetSignature("");
}

TEST_F(DataFileTest, DeletedRecordsAreReusedLastInFirstOut) {
    CreateTable(6);
    TLarderDataFile F;
    OpenTable(F);
    // Freeing puts a record at the head of the chain. After 3 and then 5 the head is 5, record 5
    // links to 3, and record 3 links to 0.
    ASSERT_TRUE(F.FreeRecordSlot(nullptr, 3));
    ASSERT_TRUE(F.FreeRecordSlot(nullptr, 5));
    EXPECT_EQ(F.GetNextFreeRecordNumber(), 5);
    EXPECT_EQ(RecordLink(F, 5), 3);
    EXPECT_EQ(RecordLink(F, 3), 0);
    Flush(F);
    F.CloseFile();

    TLarderDataFile G;
    OpenTable(G);
    EXPECT_EQ(G.GetNextFreeRecordNumber(), 5) << "the chain survives a reopen";
    // The two freed slots come back newest first. With the chain empty, the third call extends the
    // file of six records, giving 7.
    const int32_t Expected[] = {5, 3, 7};
    for (int32_t Want : Expected) {
        TLarderBufferGuard Guard(G);
        int32_t Number = 0;
        ASSERT_TRUE(G.TakeRecordSlot(nullptr, Guard, Number));
        EXPECT_EQ(Number, Want);
        auto* R = Guard.As<TLarderRecord>();
        R->SetStatus(RecordActive);
        // Cutting the link here doesn't lose the rest of the chain, because TakeRecordSlot has
        // already moved the head on to the record it pointed to.
        R->SetNextFreeNumber(0);
    }
    EXPECT_EQ(G.GetNextFreeRecordNumber(), 0);
    EXPECT_EQ(G.GetNextEndingRecord(), 8);
}

TEST_F(DataFileTest, ADamagedChainIsNeverFollowedIntoLiveRecords) {
    CreateTable(3);
    TLarderDataFile F;
    OpenTable(F);
    F.SetNextFreeRecordNumber(2); // record 2 is active
    TLarderBufferGuard Guard(F);
    int32_t Number = 0;
    EXPECT_EQ(test::ErrorOf([&] { F.TakeRecordSlot(nullptr, Guard, Number); }), errDataRecordCorrupt);
    // The refused call leaves the head as it was, so the damage stays visible instead of being
    // half repaired.
    EXPECT_EQ(F.GetNextFreeRecordNumber(), 2);
    F.SetNextFreeRecordNumber(9); // beyond the file
    EXPECT_EQ(test::ErrorOf([&] { F.TakeRecordSlot(nullptr, Guard, Number); }), errDataRecordCorrupt);

    // Empties the chain again, so that freeing record 1 starts from a sound state.
    F.SetNextFreeRecordNumber(0);
    ASSERT_TRUE(F.FreeRecordSlot(nullptr, 1));
    EXPECT_EQ(test::ErrorOf([&] { F.FreeRecordSlot(nullptr, 1); }), errDataRecordCorrupt)
        << "deleting twice would make the chain circular";
    // 0 and 4 are the nearest numbers outside the valid range of 1 to 3.
    EXPECT_EQ(test::ErrorOf([&] { F.FreeRecordSlot(nullptr, 0); }), errDataRecordCorrupt);
    EXPECT_EQ(test::ErrorOf([&] { F.FreeRecordSlot(nullptr, 4); }), errDataRecordCorrupt);
}

TEST_F(DataFileTest, EncryptedTablesKeepTheHeaderPlainAndTheRestEnciphered) {
    TLarderCipherData Cipher, Wrong;
    const TMD5Digest Key = MD5Digest("secret");
    Engine().CryptoInit(Key.Bytes, 16, Cipher);
    // The header stores this check value, made from the cipher and the key, and not the password
    // itself.
    const TMD5Digest Check = MakePasswordCheckValue(Engine().CryptoHooks(), Cipher, Key);
    CreateTable(2, &Cipher, Check);

    const auto Bytes = FileBytes(Path);
    EXPECT_EQ(Bytes[172], 1) << "the Encrypted flag reads without the password";
    EXPECT_EQ(0, std::memcmp(&Bytes[173], Check.Bytes, 16));
    const std::string Name = "ManCode";
    // A definition starts with a two-byte field number and a length byte, so the name's characters
    // begin at its byte 3.
    EXPECT_NE(0, std::memcmp(&Bytes[512 + 3], Name.data(), Name.size())) << "definitions are enciphered";
    const std::size_t Record1 = 512 + 3 * 768;
    // The first field lies at 25 in the record with its null flag in front, so the "A" of "AB"
    // would be at 26 in plain form.
    EXPECT_NE(Bytes[Record1 + 26], 'A') << "records are enciphered";

    // No verifier is set, so nothing can supply a cipher for a header whose Encrypted flag is set.
    TLarderDataFile NoPassword;
    EXPECT_EQ(test::ErrorOf([&] { OpenTable(NoPassword); }), errPasswordRequired);
    EXPECT_FALSE(NoPassword.IsOpen());

    TLarderDataFile F;
    // The verifier gets the plain header and returns the cipher to use. It hands out a pointer to
    // the local Cipher, which is declared before F and so outlives it.
    F.SetPasswordVerifier([&](const TLarderDataHeader& H) -> TLarderCipherData* {
        EXPECT_EQ(H.Digest, Check);
        return &Cipher;
    });
    OpenTable(F);
    EXPECT_EQ(F.GetFieldDefinitionByPos(1)->FieldName.Get(), "ManCode");
    TLarderBufferGuard Guard(F);
    ASSERT_TRUE(Guard.Get(nullptr, 0, 2));
    EXPECT_EQ(Guard.As<TLarderRecord>()->GetID(), 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Guard->Data() + 26)), "AB");

    // Needs no verifier even for an encrypted table, since only the plain header is read.
    const TLarderDataHeader Closed = TLarderDataFile::ReadClosedHeader(Engine(), Path, "Shades");
    EXPECT_EQ(+Closed.Encrypted, 1);
    EXPECT_EQ(Closed.Digest, Check);
}

TEST_F(DataFileTest, ClosedHeaderChecksVersionAndSignature) {
    CreateTable(2);
    TLarderDataHeader H = TLarderDataFile::ReadClosedHeader(Engine(), Path, "Shades");
    EXPECT_EQ(Unpacked(H.RecordCount), 2);
    EXPECT_EQ(+H.IsDirty, 0);
    const uint8_t Seven = 7;
    PatchFile(Path, 8, &Seven, 1);
    EXPECT_EQ(test::ErrorOf([&] { TLarderDataFile::ReadClosedHeader(Engine(), Path, "Shades"); }), errInvalidTableFile);
    // An older version is returned here instead of refused, although OpenFile stops at version 5
    // with errWrongVersion. The caller can therefore find out which version a closed table has.
    const uint8_t Five = 5;
    PatchFile(Path, 8, &Five, 1);
    H = TLarderDataFile::ReadClosedHeader(Engine(), Path, "Shades");
    EXPECT_EQ(VersionToStr(H.VersionNum), "3.00");
    EXPECT_EQ(test::ErrorOf([&] { TLarderDataFile::ReadClosedHeader(Engine(), Dir / "none.dat", "None"); }),
              errFileNotFound);
}

TEST_F(DataFileTest, ClearingCutsTheFileAndResetsTheCounters) {
    CreateTable(3);
    TLarderDataFile F;
    OpenTable(F);
    // Gives the counter a value other than zero, so the reset below can be seen.
    F.SetLastAutoIncID(40);
    F.ClearHeader();
    EXPECT_EQ(F.GetNextEndingRecord(), 1);
    EXPECT_EQ(F.GetRecordCount(), 0);
    EXPECT_EQ(F.GetLastRecordID(), 0);
    EXPECT_EQ(F.GetLastAutoIncID(), 0);
    EXPECT_TRUE(F.HeaderDirty());
    // The file is cut at once, while the header holding the new counters is still only marked as
    // changed.
    EXPECT_EQ(std::filesystem::file_size(Path), 512u + 3 * 768u);
}

TEST_F(DataFileTest, AFullTableRefusesTheNextRecord) {
    CreateTable(2);
    // Lowered only after the two records exist, so the table is exactly full when the third is
    // asked for.
    Engine().FMaximumNumRecords = 2;
    TLarderDataFile F;
    OpenTable(F);
    TLarderBufferGuard Guard(F);
    int32_t Number = 0;
    EXPECT_EQ(test::ErrorOf([&] { F.TakeRecordSlot(nullptr, Guard, Number); }), errTableFull);
    EXPECT_EQ(F.GetNextEndingRecord(), 3) << "nothing was added";
}

TEST_F(DataFileTest, HeaderChecksSeeTheFileLength) {
    CreateTable(2);
    // Two records end at 2816 + 96 = 2912, so the file is now 2911 bytes long. Opening still
    // succeeds; only CheckHeader compares the counted records with the length.
    std::filesystem::resize_file(Path, std::filesystem::file_size(Path) - 1);
    TLarderDataFile F;
    OpenTable(F);
    EXPECT_EQ(test::ErrorOf([&] { F.CheckHeader(); }), errHeaderCorrupt) << "a counted record is cut short";
}

TEST_F(DataFileTest, BytesBeyondTheCountedRecordsAreAccepted) {
    CreateTable(2);
    const uint8_t Extra = 0;
    PatchFile(Path, std::filesystem::file_size(Path), &Extra, 1);
    TLarderDataFile F;
    OpenTable(F);
    EXPECT_EQ(test::ErrorOf([&] { F.CheckHeader(); }), 0) << "a stopped writer's record beyond the count";
}

TEST_F(DataFileTest, DefinitionsOutsideTheRecordAreRefusedOnOpen) {
    CreateTable(1);
    // 60000 lies far beyond the 48-byte record. Unlike a short file, this is refused by OpenFile
    // itself, before any record could be read through the bad offset.
    const uint16_t Far = 60000;
    PatchFile(Path, 512 + 768 * 2 + 172, &Far, 2); // Offset of the third field
    TLarderDataFile F;
    EXPECT_EQ(test::ErrorOf([&] { OpenTable(F); }), errHeaderCorrupt);
    EXPECT_FALSE(F.IsOpen());
}

} // namespace
} // namespace larder

namespace larder {
namespace {

// The password callback of the tests below: adds the password it is given once.
struct TPasswordAnswer {
    // Must be set before the callback can give a password, because AnswerPassword adds it to this
    // session.
    TLarderSessionManager* Session = nullptr;
    std::string Give;
    int Asked = 0;
};

// ClientData is the pointer registered with SetPasswordCallback. Returning false means there is no
// answer and ends the search; true means a password was added and the lookup can be tried again.
bool AnswerPassword(void* ClientData) {
    auto* A = static_cast<TPasswordAnswer*>(ClientData);
    ++A->Asked;
    if (A->Give.empty())
        return false;
    A->Session->AddPassword(A->Give);
    // Emptied so that a second question gets false instead of the same password over and over.
    A->Give.clear();
    return true;
}

TEST_F(DataFileTest, ClosedEncryptedTableLooksUpOrAsksForItsPassword) {
    TLarderCipherData Cipher;
    const TMD5Digest Key = MD5Digest("secret");
    Engine().CryptoInit(Key.Bytes, 16, Cipher);
    CreateTable(1, &Cipher, MakePasswordCheckValue(Engine().CryptoHooks(), Cipher, Key));

    TLarderSessionManager Session(Engine());
    TPasswordAnswer Answer{&Session, "", 0};
    Session.SetPasswordCallback(&Answer, AnswerPassword);
    TLarderPassword* Found = nullptr;
    // The session knows no passwords and Give is empty, so the callback is asked once, declines,
    // and the error is raised.
    EXPECT_EQ(test::ErrorOf([&] { Session.GetDataHeader(Path, "Shades", Found); }), errPasswordRequired);
    EXPECT_EQ(Answer.Asked, 1);

    // A known password that doesn't fit must not end the search: the callback is still asked, and
    // its "secret" is the one found.
    Session.AddPassword("wrong");
    Answer.Give = "secret";
    const TLarderDataHeader H = Session.GetDataHeader(Path, "Shades", Found);
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found->FPassword, "secret");
    EXPECT_EQ(Answer.Asked, 2);
    EXPECT_EQ(+H.Encrypted, 1);

    // Known now: no question asked.
    Session.GetDataHeader(Path, "Shades", Found);
    EXPECT_EQ(Answer.Asked, 2);
}

} // namespace
} // namespace larder
