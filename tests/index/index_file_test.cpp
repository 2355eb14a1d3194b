// The index file on disk: a new file, the opening checks, header and
// definitions read and written (enciphered in an encrypted table), pages
// through the cache, and the free-page chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "engine/files/buffer_guard.h"
#include "engine/index/index_file.h"
#include "engine/index/page.h"
#include "engine/managers/engine_manager.h"
#include "tests/helpers/error_of.h"
#include "tests/helpers/temp_dir.h"

namespace larder {
namespace {

using Bytes = std::vector<uint8_t>;

// Page N starts at 25088 + (N - 1) * 1024 in the file, behind the 512-byte header and 32
// definition slots of 768 bytes.
constexpr int32_t PageSize = 1024;

Bytes FileBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(In), {});
}

void PatchFile(const std::string& Path, size_t Offset, const Bytes& Data) {
    // Opening for reading and writing keeps the existing contents; out alone would truncate the
    // file.
    std::fstream F(Path, std::ios::binary | std::ios::in | std::ios::out);
    F.seekp(std::streamoff(Offset));
    F.write(reinterpret_cast<const char*>(Data.data()), std::streamsize(Data.size()));
}

// A table password's cipher context.
TLarderCipherData& Cipher() {
    // Static, because the index files are given a pointer to this context and it has to outlive
    // them.
    static TLarderCipherData Data = [] {
        TLarderCipherData D;
        const char Key[] = "0123456789abcdef";
        Engine().CryptoInit(Key, 16, D);
        return D;
    }();
    return Data;
}

Bytes Deciphered(Bytes B) {
    // Decrypts its own copy in place. The argument must be one complete buffer as it was
    // enciphered, not a part of it or several together.
    Engine().Decrypt(Cipher(), B.data(), uint32_t(B.size()));
    return B;
}

// Field 1: text of key width 10.
TLarderKeyFieldInfo Fields(uint16_t Num) {
    // Field 1 is the one field this table has; any other number gets the default answer, which the
    // header check takes as a missing field.
    return Num == 1 ? TLarderKeyFieldInfo{true, false, false, true, 10} : TLarderKeyFieldInfo{};
}

// Gives each test its own directory and file. CreateTable writes and closes the file and Open
// reads it with a new object, so what a test then sees has passed through the disk.
class IndexFileTest : public ::testing::Test {
protected:
    // Sets up the object without touching the disk; the caller then chooses CreateFile or
    // OpenFile. The cipher has to be set before either, since the header itself is enciphered.
    std::unique_ptr<TLarderIndexFile> MakeFile(bool Encrypted = false) {
        auto F = std::make_unique<TLarderIndexFile>();
        F->SetFileName(Path);
        F->SetProperName("Shades");
        F->SetIndexPageSize(PageSize);
        F->SetFieldLookup(Fields);
        if (Encrypted)
            F->SetCipherData(&Cipher());
        return F;
    }
    // A new table's index file with one secondary index, written and closed.
    void CreateTable(bool Encrypted = false) {
        auto F = MakeFile(Encrypted);
        F->CreateFile();
        // Fills slot 0 with the automatic primary index and slot 31 with Sys Text; ByName then
        // goes into slot 1.
        F->CreateDefaultDefinitions();
        TLarderIndexDefinition D{};
        D.SetIndexName("ByName");
        D.KeyFieldCount = 1;
        D.KeyFields[0] = 1;
        // The text segment takes 10 bytes and a leading one, and this non-unique key adds 4, which
        // gives the 15 that GetKeySize reports for pages of index 1.
        D.KeySize = 11 + 4;
        D.KeyCompressionType = kcFull;
        F->SetIndexDefinition(1, D);
        F->SetIndexCount(1);
        F->WriteHeader(true);
        F->WriteIndexDefinitions(true);
        F->CloseFile();
    }
    std::unique_ptr<TLarderIndexFile> Open(bool Encrypted = false) {
        auto F = MakeFile(Encrypted);
        F->OpenFile();
        return F;
    }
    // A page of the index at DefinitionPos with one key per byte value.
    int32_t NewLeaf(TLarderIndexFile& F, int32_t DefinitionPos, const std::vector<uint8_t>& Values) {
        TLarderPage* Page = nullptr;
        // The page comes back in use and stays so until PutBuffer below.
        EXPECT_TRUE(F.AllocateIndexPage(nullptr, DefinitionPos, Page));
        Page->SetPageType(ptLeaf);
        for (uint8_t V : Values) {
            // The size follows from the index: 15 bytes for ByName, 5 for the primary index. Bytes
            // 0 and 1 are set and the rest stays zero.
            Bytes Key(Page->GetKeySize(), 0);
            Key[0] = 1;
            Key[1] = V;
            // Starting from the present key count puts each key behind the earlier ones, so
            // callers must pass the values in rising order.
            int32_t K = Page->GetNumberOfKeys();
            Page->InsertKey(Key.data(), K);
            Page->SetRecordNumber(K, V);
            Page->UpdateKeyCompression(K, true, false);
        }
        // Read while the page is still held, before PutBuffer gives it up.
        int32_t Number = int32_t(Page->Number());
        F.PutBuffer(Page);
        return Number;
    }

    test::TTempDir Dir;
    // Must stay below Dir, because members are initialised in the order of declaration.
    std::string Path = Dir / "Shades.idx";
};

TEST_F(IndexFileTest, NewFileIsHeaderAndDefinitionsOnly) {
    CreateTable();
    Bytes B = FileBytes(Path);
    // 512 + 32 * 768 = 25088: no page has been allocated yet.
    ASSERT_EQ(B.size(), 25088u);
    EXPECT_EQ(B[0], 1); // the stamp of the one header write
    // Byte 8 holds the version and bytes 9 to 24 the signature, the same offsets the refusal test
    // below patches.
    EXPECT_EQ(B[8], 6);
    EXPECT_EQ(Bytes(B.begin() + 9, B.begin() + 25),
              (Bytes{0x8A, 0xBE, 0x8E, 0x59, 0x23, 0x64, 0xCB, 0x40, 0x3D, 0x71, 0xD2, 0xE3, 0xBC, 0x64, 0xD0, 0x01}));
    // Three little-endian values: NextFreePage 0 in bytes 25 to 28, NextEndingPage 1 in bytes 29
    // to 32, and IndexCount 1 in byte 33.
    EXPECT_EQ(Bytes(B.begin() + 25, B.begin() + 34), (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 1}));
    for (size_t I = 34; I < 290; ++I) ASSERT_EQ(B[I], 0) << "root pages at " << I;
    // Slot 0: the automatic primary index; slot 1: ByName; slot 31: Sys Text.
    EXPECT_EQ(B[512 + 61], 5);
    EXPECT_EQ(B[512 + 128], 1);
    EXPECT_EQ(B[512 + 259], 0xFF);
    EXPECT_EQ(B[512 + 768], 6);
    EXPECT_EQ(std::string(B.begin() + 512 + 768 + 1, B.begin() + 512 + 768 + 7), "ByName");
    EXPECT_EQ(B[512 + 23808], 8);
    EXPECT_EQ(std::string(B.begin() + 512 + 23808 + 1, B.begin() + 512 + 23808 + 9), "Sys Text");

    auto F = Open();
    EXPECT_TRUE(F->GetAutoPrimaryIndex());
    // Counts ByName alone; the primary index in slot 0 and Sys Text in slot 31 are not included.
    EXPECT_EQ(F->GetIndexCount(), 1);
    EXPECT_TRUE(F->IndexExists("BYNAME"));
    // With an empty free chain the next page comes from the end of the file, so the answer is
    // NextEndingPage although the header's NextFreePage is 0.
    EXPECT_EQ(F->GetNextFreePageNumber(), 1);
    EXPECT_NO_THROW(F->CheckHeader());
}

TEST_F(IndexFileTest, OpeningRefusesVersionSignatureAndIndexCount) {
    struct TCase {
        const char* Name;
        size_t Offset;
        Bytes Data;
        uint16_t Code;
    };
    // An older version has its own error, while a newer one counts as not being a table file. 31
    // indexes is one too many, since slots 1 to 30 are there for secondary indexes.
    for (const auto& C :
         {TCase{"version 5", 8, {5}, errWrongVersion}, TCase{"version 7", 8, {7}, errInvalidTableFile},
          TCase{"signature", 9, {0x8B}, errInvalidTableFile}, TCase{"31 indexes", 33, {31}, errHeaderCorrupt}}) {
        SCOPED_TRACE(C.Name);
        // Writes the file anew, so that the damage of the previous case is gone.
        CreateTable();
        PatchFile(Path, C.Offset, C.Data);
        auto F = MakeFile();
        EXPECT_EQ(test::ErrorOf([&] { F->OpenFile(); }), C.Code);
        EXPECT_EQ(Engine().LastError().FLastErrorTableName, "Shades");
        EXPECT_FALSE(F->IsOpen());
    }
}

TEST_F(IndexFileTest, FileShorterThanItsDefinitionsIsAReadError) {
    CreateTable();
    // One byte less than the header and definitions need, so the read of the definitions comes up
    // short.
    std::filesystem::resize_file(Path, 25087);
    auto F = MakeFile();
    EXPECT_EQ(test::ErrorOf([&] { F->OpenFile(); }), errReadError);
    EXPECT_FALSE(F->IsOpen());
}

TEST_F(IndexFileTest, CustomSignatureAcceptsItselfAndTheStandardOne) {
    // The signature belongs to the engine and would carry over into later tests; a destructor also
    // runs when the body is left early.
    struct TRestore {
        ~TRestore() { Engine().SetSignature(""); }
    } Restore;
    CreateTable(); // standard signature
    Engine().SetSignature("Quor");
    auto F = MakeFile();
    EXPECT_NO_THROW(F->OpenFile());
    F->CloseFile();
    // Now the file is created while the custom signature is set, so its header carries that digest
    // instead of the standard one.
    F->CreateFile();
    F->CreateDefaultDefinitions();
    F->WriteHeader(true);
    F->WriteIndexDefinitions(true);
    F->CloseFile();
    Bytes B = FileBytes(Path);
    EXPECT_EQ(0, std::memcmp(&B[9], Engine().FSignatureDigest.Bytes, 16));
    EXPECT_EQ(test::ErrorOf([&] { MakeFile()->OpenFile(); }), 0);
    // The file still carries the digest of "Quor", which is neither the current signature nor the
    // standard one.
    Engine().SetSignature("Other");
    auto G = MakeFile();
    EXPECT_EQ(test::ErrorOf([&] { G->OpenFile(); }), errInvalidTableFile);
}

TEST_F(IndexFileTest, HeaderCheckRunsOnTheStoredDefinitions) {
    CreateTable();
    PatchFile(Path, 512 + 768 + 259, {2, 0}); // ByName keyed on a missing field
    // Opening succeeds, because it looks at version, signature and index count; key fields are
    // examined by CheckHeader.
    auto F = Open();
    EXPECT_EQ(test::ErrorOf([&] { F->CheckHeader(); }), errHeaderCorrupt);
}

TEST_F(IndexFileTest, FreePagesAreReusedLastInFirstOut) {
    CreateTable();
    auto F = Open();
    int32_t A = NewLeaf(*F, 1, {1, 2});
    int32_t B = NewLeaf(*F, 1, {3});
    int32_t C = NewLeaf(*F, 0, {4});
    EXPECT_EQ((std::vector{A, B, C}), (std::vector{1, 2, 3}));
    EXPECT_EQ(F->GetNextFreePageNumber(), 4);

    // Each released page becomes the head and links to the previous one: first B alone, then C
    // pointing to B.
    for (int32_t N : {B, C}) {
        TLarderBufferGuard G(*F);
        ASSERT_TRUE(G.Get(nullptr, 1, uint32_t(N)));
        F->ReleaseIndexPage(*G.As<TLarderPage>());
    }
    EXPECT_EQ(+F->Header().NextFreePage, C);
    // Both writes are needed: the links between free pages lie in the pages, the head of the chain
    // in the header.
    F->FlushBuffers();
    F->WriteHeader(false);
    // On disk: page 3 is the head, linking to page 2, which ends the chain.
    Bytes Disk = FileBytes(Path);
    auto PageAt = [&](int32_t N) { return Disk.begin() + 25088 + (N - 1) * PageSize; };
    // Byte 1, the key count, has been reset and the link starts at byte 7: 2 in page 3, 0 in page
    // 2. The page type stays ptLeaf.
    EXPECT_EQ(Bytes(PageAt(C), PageAt(C) + 13), (Bytes{ptLeaf, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(PageAt(B), PageAt(B) + 13), (Bytes{ptLeaf, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Disk[25], C);

    // After reopening, the next pages come from the chain, then the end;
    // a page freed by one index serves another.
    F->CloseFile();
    F = Open();
    TLarderPage* P = nullptr;
    ASSERT_TRUE(F->AllocateIndexPage(nullptr, 0, P));
    EXPECT_EQ(int32_t(P->Number()), C);
    EXPECT_EQ(P->GetKeySize(), 5);
    // On disk this page still had type ptLeaf and a link to page 2; allocation hands it out blank.
    EXPECT_EQ(P->GetPageType(), 0);
    EXPECT_EQ(P->GetRightNumber(), 0);
    F->PutBuffer(P);
    ASSERT_TRUE(F->AllocateIndexPage(nullptr, 1, P));
    EXPECT_EQ(int32_t(P->Number()), B);
    EXPECT_EQ(P->GetKeySize(), 15);
    F->PutBuffer(P);
    EXPECT_EQ(+F->Header().NextFreePage, 0);
    // The chain is used up, so the file grows: this takes page 4 and moves NextEndingPage to 5.
    ASSERT_TRUE(F->AllocateIndexPage(nullptr, 1, P));
    EXPECT_EQ(P->Number(), 4u);
    F->PutBuffer(P);
    EXPECT_EQ(+F->Header().NextEndingPage, 5);
}

TEST_F(IndexFileTest, PagesSurviveTheCacheAndTheFile) {
    CreateTable();
    auto F = Open();
    int32_t N = NewLeaf(*F, 1, {7, 8, 9});
    F->FlushBuffers();
    F->WriteHeader(false);
    F->CloseFile();
    // A new object has an empty cache, so the page below is unpacked from the file.
    F = Open();
    TLarderBufferGuard G(*F);
    ASSERT_TRUE(G.Get(nullptr, 1, uint32_t(N)));
    auto* P = G.As<TLarderPage>();
    ASSERT_EQ(P->GetNumberOfKeys(), 3);
    // Entries count from 1: the third key carries the value 9 in its byte 1, and entry 2 has
    // record number 8.
    EXPECT_EQ(P->GetKey(3)[1], 9);
    EXPECT_EQ(P->GetRecordNumber(2), 8);
    EXPECT_EQ(P->GetDuplicateCount(2), 1);
    EXPECT_FALSE(P->IsDirty());
}

TEST_F(IndexFileTest, PageCopyOutsideTheCacheEqualsItsSource) {
    CreateTable();
    auto F = Open();
    int32_t N = NewLeaf(*F, 1, {3, 4});
    TLarderBufferGuard G(*F);
    ASSERT_TRUE(G.Get(nullptr, 1, uint32_t(N)));
    auto* Cached = G.As<TLarderPage>();
    // Made for the primary index with 5-byte keys; copying must bring over the page number, key
    // size and compression type along with the entries.
    auto Copy = F->CreatePage(0);
    EXPECT_EQ(Copy->GetKeySize(), 5);
    EXPECT_FALSE(Copy->IsEqualTo(*Cached));
    Copy->Copy(*Cached);
    EXPECT_EQ(Copy->Number(), uint32_t(N));
    EXPECT_EQ(Copy->GetKeySize(), 15);
    EXPECT_EQ(Copy->GetKeyCompressionType(), kcFull);
    EXPECT_EQ(Copy->GetRecordNumber(2), 4);
    EXPECT_TRUE(Copy->IsEqualTo(*Cached));
    // Changing the copy must leave the cached page alone, which shows that they share no storage.
    Copy->SetRecordNumber(2, 5);
    EXPECT_FALSE(Copy->IsEqualTo(*Cached));
    EXPECT_EQ(Cached->GetRecordNumber(2), 4);
}

// A leaf not in use may sit in the cache as its page's bytes: copies, the
// cache's hand-outs and the file all see the same keys, and a dirty packed
// leaf is written as such.
TEST_F(IndexFileTest, PackedLeafKeepsItsKeysThroughCopiesHitsAndTheFile) {
    CreateTable();
    auto F = Open();
    std::vector<uint8_t> Values(60);
    // Values run from 1 to 178 in steps of 3, so they rise and still fit in a byte.
    for (size_t K = 0; K < Values.size(); ++K) Values[K] = uint8_t(3 * K + 1);
    const auto N = uint32_t(NewLeaf(*F, 1, Values));
    auto Expected = F->CreatePage(1);
    TLarderPage* Page = nullptr;
    {
        TLarderBufferGuard G(*F);
        ASSERT_TRUE(G.Get(nullptr, 1, N));
        // The pointer is used after the guard has gone, because Compact refuses a page in use.
        // This relies on the page staying in the cache.
        Page = G.As<TLarderPage>();
        Expected->Copy(*Page);
        EXPECT_FALSE(Page->Compact()) << "a page in use keeps its entries";
    }
    auto SameKeys = [&](const TLarderPage& P) {
        ASSERT_EQ(P.GetNumberOfKeys(), Expected->GetNumberOfKeys());
        // Compares the packed content byte for byte, so prefixes and record numbers count as well
        // as keys.
        EXPECT_EQ(std::memcmp(P.GetContent(), Expected->GetContent(), Expected->GetContentSize()), 0);
    };

    // Makes sure there is something to gain: 60 entries held unpacked take more than the 1024
    // bytes of the page.
    ASSERT_GT(Page->HeldBytes(), uint64_t(PageSize));
    ASSERT_TRUE(Page->Compact());
    EXPECT_TRUE(Page->IsPacked());
    EXPECT_LE(Page->HeldBytes(), uint64_t(PageSize));
    // The new leaf has never been written, so packing must not lose the dirty mark, or its keys
    // would miss the file.
    EXPECT_TRUE(Page->IsDirty());
    auto Copy = F->CreatePage(0);
    Copy->Copy(*Page);
    SameKeys(*Copy);
    {
        TLarderBufferGuard G(*F);
        ASSERT_TRUE(G.Get(nullptr, 1, N));
        // The same address shows a cache hit, not a second read; handing the page out unpacks it.
        ASSERT_EQ(G.As<TLarderPage>(), Page);
        EXPECT_FALSE(Page->IsPacked());
        EXPECT_TRUE(Page->IsDirty());
        SameKeys(*Page);
    }
    // Packed again, so that the flush has to write the page from its packed form.
    ASSERT_TRUE(Page->Compact());
    F->FlushBuffers();
    F->WriteHeader(false);
    F->CloseFile();
    F = Open();
    TLarderBufferGuard G(*F);
    ASSERT_TRUE(G.Get(nullptr, 1, N));
    SameKeys(*G.As<TLarderPage>());
}

TEST_F(IndexFileTest, DamagedPageOnDiskRaisesWithTheTableName) {
    CreateTable();
    {
        // The inner block destroys this object before the file is patched, so the next one reads
        // the damaged bytes.
        auto F = Open();
        NewLeaf(*F, 1, {1, 2});
        F->FlushBuffers();
        F->WriteHeader(false);
    }
    // The first entry packs to D, T = 9, 2 key bytes, the tail and the
    // number: 12 bytes. The second entry's D becomes 200 > K.
    PatchFile(Path, 25088 + 13 + 12, {200});
    auto F = Open();
    TLarderBufferGuard G(*F);
    // The damage is noticed when the page is read, not when the file is opened.
    EXPECT_EQ(test::ErrorOf([&] { G.Get(nullptr, 1, 1); }), errIndexPageCorrupt);
    EXPECT_EQ(Engine().LastError().FLastErrorTableName, "Shades");
    // Page 0 is never a page.
    EXPECT_EQ(test::ErrorOf([&] { G.Get(nullptr, 1, 0); }), errIndexPageCorrupt);
}

TEST_F(IndexFileTest, DamagedFreeChainIsRefusedNotHandedOut) {
    CreateTable();
    auto F = Open();
    int32_t Live = NewLeaf(*F, 1, {1});
    F->SetNextFreePageNumber(Live); // the chain names a page in use
    EXPECT_EQ(test::ErrorOf([&] {
                  TLarderPage* P = nullptr;
                  F->AllocateIndexPage(nullptr, 1, P);
              }),
              errIndexPageCorrupt);
    // The refusal leaves the head where it was; no page has been taken from the chain.
    EXPECT_EQ(+F->Header().NextFreePage, Live);
    F->SetNextFreePageNumber(9); // beyond the file
    EXPECT_EQ(test::ErrorOf([&] {
                  TLarderPage* P = nullptr;
                  F->AllocateIndexPage(nullptr, 1, P);
              }),
              errIndexPageCorrupt);
    // Releasing the head of the chain twice would close it into a cycle.
    F->SetNextFreePageNumber(0);
    TLarderBufferGuard G(*F);
    ASSERT_TRUE(G.Get(nullptr, 1, uint32_t(Live)));
    F->ReleaseIndexPage(*G.As<TLarderPage>());
    // Live is already the head after the first release, so another would make it link to itself
    // and allocation would never reach an end.
    EXPECT_EQ(test::ErrorOf([&] { F->ReleaseIndexPage(*G.As<TLarderPage>()); }), errIndexPageCorrupt);
}

TEST_F(IndexFileTest, FullFileRefusesANewPageAndKeepsItsCounters) {
    CreateTable();
    auto F = Open();
    // Room for two pages exactly: 25088 + 2 * 1024 = 27136 bytes.
    F->SetMaximumFileSize(25088 + 2 * PageSize);
    NewLeaf(*F, 1, {1});
    NewLeaf(*F, 1, {2});
    TLarderPage* P = nullptr;
    EXPECT_EQ(test::ErrorOf([&] { F->AllocateIndexPage(nullptr, 1, P); }), errTableFull);
    EXPECT_EQ(P, nullptr);
    // Pages 1 and 2 exist; the refused third must not move the counter to 4, or the header would
    // count a page the file lacks.
    EXPECT_EQ(+F->Header().NextEndingPage, 3);
    EXPECT_EQ(+F->Header().NextFreePage, 0);
}

TEST_F(IndexFileTest, SettersMarkTheHeaderOnlyOnChange) {
    CreateTable();
    auto F = Open();
    EXPECT_FALSE(F->HeaderDirty());
    // These four calls store the values the header already holds.
    F->SetRootPageNumber(1, 0);
    F->SetNextFreePageNumber(0);
    F->SetIndexCount(1);
    F->SetDataRootPageNumber(31, 0);
    EXPECT_FALSE(F->HeaderDirty());
    F->SetRootPageNumber(1, 1);
    EXPECT_TRUE(F->HeaderDirty());
    EXPECT_TRUE(F->WriteHeader(false));
    // With false, a header unchanged since its last write is skipped, and the result tells whether
    // anything was written.
    EXPECT_FALSE(F->WriteHeader(false));
    // Updating a definition marks the definitions only.
    TLarderIndexDefinition D = F->GetIndexDefinition(1);
    D.SetIndexName("ByTitle");
    F->UpdateIndexDefinition(1, D);
    EXPECT_FALSE(F->HeaderDirty());
    EXPECT_TRUE(F->IndexesAreDirty());
    EXPECT_TRUE(F->WriteIndexDefinitions(false));
    EXPECT_FALSE(F->WriteIndexDefinitions(false));
    // Setting one clears its root and marks both.
    F->SetIndexDefinition(1, D);
    // The root was set to 1 above; a newly set definition starts without pages.
    EXPECT_EQ(F->GetRootPageNumber(1), 0);
    EXPECT_TRUE(F->HeaderDirty());
    EXPECT_TRUE(F->IndexesAreDirty());
}

TEST_F(IndexFileTest, ClearingCutsThePagesAndKeepsTheDefinitions) {
    CreateTable();
    auto F = Open();
    F->SetRootPageNumber(1, NewLeaf(*F, 1, {1}));
    NewLeaf(*F, 1, {2});
    F->FlushBuffers();
    F->WriteHeader(false);
    // Drops the cached pages before the file is cut, so that none can be written back behind the
    // new end.
    F->FreeBuffers();
    F->ClearHeader();
    F->WriteHeader(true);
    EXPECT_EQ(std::filesystem::file_size(Path), 25088u);
    EXPECT_EQ(+F->Header().NextEndingPage, 1);
    EXPECT_EQ(F->GetRootPageNumber(1), 0);
    EXPECT_EQ(F->GetIndexDefinition(1).GetIndexName(), "ByName");
}

TEST_F(IndexFileTest, EncryptedFileKeepsHeaderDefinitionsAndPagesEnciphered) {
    CreateTable(true);
    {
        auto F = Open(true);
        EXPECT_EQ(F->GetIndexDefinition(1).GetIndexName(), "ByName");
        EXPECT_NO_THROW(F->CheckHeader());
        NewLeaf(*F, 1, {4, 5});
        F->FlushBuffers();
        F->WriteHeader(false);
    }
    // Header, definition area and page are each one enciphered buffer.
    Bytes Disk = FileBytes(Path);
    // The file must be deciphered in the pieces it was enciphered in: 512 bytes of header, then
    // the 24576-byte area, then one page.
    Bytes Header = Deciphered(Bytes(Disk.begin(), Disk.begin() + 512));
    EXPECT_EQ(Header[8], 6);
    // Byte 29 is the low byte of NextEndingPage, 2 after one allocated page.
    EXPECT_EQ(Header[29], 2);
    EXPECT_NE(Disk[8], 6);
    Bytes Area = Deciphered(Bytes(Disk.begin() + 512, Disk.begin() + 25088));
    EXPECT_EQ(std::string(Area.begin() + 768 + 1, Area.begin() + 768 + 7), "ByName");
    EXPECT_EQ(std::string(Area.begin() + 23808 + 1, Area.begin() + 23808 + 9), "Sys Text");
    // Looks for the length byte and the six letters of ByName in the raw file; getting the end
    // back means they are nowhere readable.
    EXPECT_EQ(std::search(Disk.begin(), Disk.end(), Area.begin() + 768, Area.begin() + 768 + 7), Disk.end());
    Bytes Page = Deciphered(Bytes(Disk.begin() + 25088, Disk.begin() + 25088 + PageSize));
    EXPECT_NE(Disk[25088], ptLeaf);
    EXPECT_EQ(Page[0], ptLeaf);
    EXPECT_EQ(Page[1], 2);

    auto F = Open(true);
    TLarderBufferGuard G(*F);
    ASSERT_TRUE(G.Get(nullptr, 1, 1));
    EXPECT_EQ(G.As<TLarderPage>()->GetKey(2)[1], 5);
    // Without the cipher the header makes no sense.
    auto Plain = MakeFile();
    // Any error will do, since the check that fails first depends on the enciphered bytes.
    EXPECT_NE(test::ErrorOf([&] { Plain->OpenFile(); }), 0);
}

} // namespace
} // namespace larder
