// The BLOB file on disk: the stored header and blocks, chains across block
// boundaries, reuse, compressed memos, encryption, header checks, and damaged
// files that must end in an engine error.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/blob/blob_buffer.h"
#include "engine/blob/blob_chain.h"
#include "engine/blob/blob_file.h"
#include "engine/blob/blob_file_store.h"
#include "engine/crypto/crypto_hooks.h"
#include "engine/managers/engine_manager.h"
#include "tests/blob/blob_memory_store.h"
#include "tests/helpers/error_of.h"
#include "tests/helpers/temp_dir.h"

namespace larder {
namespace {

// Fills the buffer with the values 1 to 251 and no zero, so zero padding in a block can't pass for
// content. With Seed 1 the bytes begin 2, 15, 28; another seed shifts the sequence, which lets a
// test tell new content from old.
std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed = 1) {
    std::vector<uint8_t> Bytes(Size);
    for (size_t I = 0; I < Size; ++I) Bytes[I] = uint8_t((I * 13 + Seed) % 251 + 1);
    return Bytes;
}

using test::ErrorOf;

// A file that can't be opened gives an empty vector, so tests assert the size before they look at
// offsets.
std::vector<uint8_t> FileBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

// Truncation matters when the new image is shorter than the old one, as no old tail may remain.
// The stream closes on return, before the engine opens the file.
void PutFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

// Copies the value out because stored fields such as those at 25 and 29 are unaligned. There is no
// bounds check: the caller must know that Offset plus the size of T fits.
template <class T>
T At(const std::vector<uint8_t>& Bytes, size_t Offset) {
    T Value;
    std::memcpy(&Value, Bytes.data() + Offset, sizeof Value);
    return Value;
}

// Each test works on one file in its own temporary directory. Create or Open gives the file, Write
// or Load moves a BLOB through a TLarderBlobFileStore, and closing the file lets FileBytes check
// what really reached the disk.
class BlobFileTest : public ::testing::Test {
protected:
    // Sets the file up without creating or opening it. The caller supplies the block size, so a
    // reopen has to pass the one used at creation.
    std::unique_ptr<TLarderBlobFile> NewFile(int32_t BlockSize = 512) {
        auto File = std::make_unique<TLarderBlobFile>();
        File->SetFileName(Path);
        File->SetBlobBlockSize(BlockSize);
        File->SetProperName("Shades");
        // The flag is read here, so changing it affects only files made afterwards. The file is
        // given the address of the fixture's member, which outlives the files local to a test.
        if (Cipher)
            File->SetCipherData(&CipherData);
        return File;
    }
    std::unique_ptr<TLarderBlobFile> Create(int32_t BlockSize = 512) {
        auto File = NewFile(BlockSize);
        File->CreateFile();
        return File;
    }
    // Either step may raise an engine error; the unique_ptr then destroys the file and the error
    // reaches the caller, which the damage and wrong key tests depend on.
    std::unique_ptr<TLarderBlobFile> Open(int32_t BlockSize = 512) {
        auto File = NewFile(BlockSize);
        File->OpenFile();
        File->CheckHeader();
        return File;
    }
    // Writes one BLOB as a record post does and flushes like a table flush.
    void Write(TLarderBlobFile& File, TLarderBlobBuffer& Buffer) {
        TLarderBlobFileStore Store(File);
        // The call takes the list of a record's BLOB buffers; here the record has just one.
        TLarderBlobBuffer* List[] = {&Buffer};
        EXPECT_TRUE(WriteRecordBlobs(Store, Hooks, List));
        Flush(File);
    }
    // Blocks go out before the header, and the header write is told whether any block was written.
    void Flush(TLarderBlobFile& File) {
        const bool Wrote = File.FlushBuffers();
        File.WriteHeader(Wrote);
    }
    // Starts from an empty buffer that knows only the first block, signature and compression, so
    // the content returned must come from the store. The check is an EXPECT because a gtest ASSERT
    // can't be used in a function that returns a value.
    std::vector<uint8_t> Load(TLarderBlobFile& File, int32_t First, int32_t Signature, uint8_t Compression = 0) {
        TLarderBlobFileStore Store(File);
        TLarderBlobBuffer B;
        B.FBlockNumber = First;
        B.FSignature = Signature;
        B.FFieldDefinition = test::BlobField(Compression);
        EXPECT_EQ(LoadBlobContent(Store, Hooks, B), TLarderBlobLoadResult::lrLoaded);
        return B.FBuffer;
    }
    // Makes a dirty buffer with no block number set. The write fills in FBlockNumber, and a test
    // that writes the same buffer again thereby addresses the same chain.
    static TLarderBlobBuffer Buffer(std::vector<uint8_t> Content, int32_t Signature, uint8_t Compression = 0) {
        TLarderBlobBuffer B;
        B.FBuffer = std::move(Content);
        B.FSignature = Signature;
        B.FFieldDefinition = test::BlobField(Compression);
        B.FRecordNumber = 1;
        B.FOpenMode = bmReadWrite;
        B.FIsDirty = true;
        return B;
    }
    // Keys the engine's cipher; the test's own hooks decipher the same way.
    void UseCipher() {
        const TMD5Digest Key = {{7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1}};
        Engine().CryptoInit(Key.Bytes, sizeof Key.Bytes, CipherData);
        // Call this before Create or Open, since NewFile attaches the cipher only when the flag is
        // already set.
        Cipher = true;
    }

    test::TTempDir Dir;
    // Built from Dir, so Dir has to stay declared before it.
    std::string Path = Dir / "Shades.blb";
    TLarderCryptoHooks Hooks;
    TLarderCipherData CipherData;
    bool Cipher = false;
};

// The header fields are packed without gaps: stamp at 0, version at 8, a 16-byte signature at 9,
// first free block at 25 (9 + 16) and next ending block at 29.
TEST_F(BlobFileTest, NewFileHeaderAndReopen) {
    auto File = Create();
    Flush(*File);
    File->CloseFile();
    const auto Bytes = FileBytes(Path);
    ASSERT_EQ(Bytes.size(), 512u);
    EXPECT_EQ(At<int32_t>(Bytes, 0), 1) << "UpdateStamp after the first header write";
    EXPECT_EQ(Bytes[8], 6);
    EXPECT_EQ(std::memcmp(Bytes.data() + 9, StandardSignatureDigest.Bytes, 16), 0);
    EXPECT_EQ(At<int32_t>(Bytes, 25), 0);
    EXPECT_EQ(At<int32_t>(Bytes, 29), 1);

    auto Again = Open();
    // The unary plus makes a temporary copy, because gtest takes its arguments by reference and a
    // packed field can't be bound to one.
    EXPECT_EQ(+Again->GetHeader().NextEndingBlock, 1);
    // No block is free, so the next block to use is the one at the end of the file, number 1.
    EXPECT_EQ(Again->GetNextFreeBlockNumber(), 1);
    EXPECT_EQ(+Again->GetHeader().IsDirty, 0);
}

TEST_F(BlobFileTest, ChainsAcrossBlockBoundariesOnDisk) {
    // 494 data bytes per block at block size 512: 988 bytes fill two blocks
    // exactly, 989 bytes need a third holding one byte.
    struct Case {
        size_t Size;
        std::vector<uint16_t> Lengths;
    };
    // At 989 bytes the third block holds 989 - 2 * 494 = 1 byte.
    const Case Cases[] = {{988, {494, 494}}, {989, {494, 494, 1}}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Size);
        // Both cases share one path; removing the file lets the second BLOB start at block 1
        // again.
        std::filesystem::remove(Path);
        auto File = Create();
        const auto Content = Pattern(C.Size);
        TLarderBlobBuffer B = Buffer(Content, 41);
        Write(*File, B);
        EXPECT_EQ(B.FBlockNumber, 1);
        File->CloseFile();

        const auto Bytes = FileBytes(Path);
        ASSERT_EQ(Bytes.size(), 512 + 512 * C.Lengths.size());
        // NextEndingBlock is one past the last block in use: 3 for two blocks, 4 for three.
        EXPECT_EQ(At<int32_t>(Bytes, 29), int32_t(C.Lengths.size()) + 1);
        for (size_t I = 0; I < C.Lengths.size(); ++I) {
            const size_t Block = 512 + 512 * I;
            EXPECT_EQ(At<int32_t>(Bytes, Block + 0), I == 0 ? 0 : int32_t(I)) << "PrevNumber of " << I + 1;
            EXPECT_EQ(At<int32_t>(Bytes, Block + 4), I + 1 == C.Lengths.size() ? 0 : int32_t(I + 2));
            EXPECT_EQ(At<uint16_t>(Bytes, Block + 8), C.Lengths[I]);
            // Signature and total size stand only in the first block of a chain; later blocks hold
            // zero in both fields.
            EXPECT_EQ(At<int32_t>(Bytes, Block + 10), I == 0 ? 41 : 0);
            EXPECT_EQ(At<int32_t>(Bytes, Block + 14), I == 0 ? int32_t(C.Size) : 0);
            // Data follows the 18-byte block header, which is why 512 - 18 = 494 bytes fit.
            EXPECT_EQ(std::memcmp(Bytes.data() + Block + 18, Content.data() + 494 * I, C.Lengths[I]), 0);
        }
        auto Again = Open();
        EXPECT_EQ(Load(*Again, 1, 41), Content);
    }
}

TEST_F(BlobFileTest, ShrinkAndRegrowReuseTheChainOnDisk) {
    auto File = Create();
    TLarderBlobBuffer B = Buffer(Pattern(989), 1);
    Write(*File, B);
    File->CloseFile();
    const auto Before = FileBytes(Path);

    File = Open();
    // B still carries block number 1 from the first write, so this content goes over the existing
    // chain.
    B.FBuffer = Pattern(10, 3);
    B.FSignature = 2;
    B.FIsDirty = true;
    Write(*File, B);
    File->CloseFile();
    const auto Shrunk = FileBytes(Path);
    ASSERT_EQ(Shrunk.size(), Before.size());
    // The first block is only partly filled yet still links to block 2, so the content's end is
    // given by the stored size of 10, not by the end of the chain.
    EXPECT_EQ(At<uint16_t>(Shrunk, 512 + 8), 10);
    EXPECT_EQ(At<int32_t>(Shrunk, 512 + 14), 10);
    EXPECT_EQ(At<int32_t>(Shrunk, 512 + 4), 2) << "the tail stays linked";
    EXPECT_TRUE(std::equal(Shrunk.begin() + 1024, Shrunk.end(), Before.begin() + 1024)) << "blocks 2 and 3 untouched";

    File = Open();
    EXPECT_EQ(Load(*File, 1, 2), Pattern(10, 3));
    B.FBuffer = Pattern(989, 4);
    B.FSignature = 3;
    B.FIsDirty = true;
    Write(*File, B);
    // The three linked blocks are enough for 989 bytes, so the end stays at 3 + 1 = 4.
    EXPECT_EQ(+File->GetHeader().NextEndingBlock, 4) << "no block taken";
    File->CloseFile();
    EXPECT_EQ(Load(*Open(), 1, 3), Pattern(989, 4));
}

TEST_F(BlobFileTest, ChainsAreReadBlockByBlockThroughTheCache) {
    {
        // The scope destroys this file, so the one opened below starts with an empty cache and its
        // counters cover only the loads.
        auto File = Create();
        TLarderBlobBuffer B = Buffer(Pattern(494 * 5), 1);
        Write(*File, B);
    }
    auto File = Open();
    EXPECT_EQ(Load(*File, 1, 1), Pattern(494 * 5));
    // The BLOB file keeps one block for read-ahead: one read per block.
    EXPECT_EQ(File->Reads(), 5u);
    EXPECT_EQ(File->CacheMisses(), 5u);
    EXPECT_EQ(Load(*File, 1, 1), Pattern(494 * 5));
    EXPECT_EQ(File->Reads(), 5u) << "a second load comes from the cache";
}

TEST_F(BlobFileTest, CompressedMemoOnDisk) {
    auto File = Create();
    const std::vector<uint8_t> Text(10000, 'A');
    TLarderBlobBuffer B = Buffer(Text, 5, 6);
    Write(*File, B);
    File->CloseFile();
    const auto Bytes = FileBytes(Path);
    ASSERT_EQ(Bytes.size(), 1024u);
    // The size in the block header counts the compressed bytes, not the 10000 of the text;
    // Decompress needs exactly that length.
    const int32_t Stored = At<int32_t>(Bytes, 512 + 14);
    EXPECT_LT(Stored, 100);
    EXPECT_EQ(Bytes[512 + 18], 0x78) << "a zlib stream";
    std::vector<uint8_t> Inflated;
    Hooks.Decompress(Bytes.data() + 512 + 18, uint32_t(Stored), Inflated);
    EXPECT_EQ(Inflated, Text);
    EXPECT_EQ(Load(*Open(), 1, 5, 6), Text);
}

TEST_F(BlobFileTest, EncryptedHeaderAndBlocks) {
    UseCipher();
    const std::string Secret = "Shade 14 of location ZZZ, quite a secret text. ";
    std::vector<uint8_t> Content;
    // 30 * 47 = 1410 bytes take three blocks, hence the 4 expected below as NextEndingBlock.
    for (int I = 0; I < 30; ++I) Content.insert(Content.end(), Secret.begin(), Secret.end());
    auto File = Create();
    TLarderBlobBuffer B = Buffer(Content, 77);
    Write(*File, B);
    File->CloseFile();

    const auto Bytes = FileBytes(Path);
    const std::string Raw(Bytes.begin(), Bytes.end());
    EXPECT_EQ(Raw.find("quite a secret"), std::string::npos);
    // Header and blocks are each enciphered on their own, so each can be deciphered alone from its
    // own start.
    std::vector<uint8_t> Header(Bytes.begin(), Bytes.begin() + 512);
    Hooks.Decrypt(CipherData, Header.data(), 512);
    EXPECT_EQ(Header[8], 6);
    EXPECT_EQ(At<int32_t>(Header, 29), 4);
    std::vector<uint8_t> Block(Bytes.begin() + 512, Bytes.begin() + 1024);
    Hooks.Decrypt(CipherData, Block.data(), 512);
    EXPECT_EQ(At<int32_t>(Block, 14), int32_t(Content.size()));

    EXPECT_EQ(Load(*Open(), 1, 77), Content);
    // Without the key the version byte is noise: below 6 it reads as a wrong version, above 6 as
    // an invalid file, and a chance 6 still fails on the signature.
    Cipher = false;
    const uint16_t Code = ErrorOf([&] { Open(); });
    EXPECT_TRUE(Code == errWrongVersion || Code == errInvalidTableFile) << Code;
}

TEST_F(BlobFileTest, EncryptionLeavesTheTailOfOddBlockSizesPlain) {
    // Block size 100: 96 bytes enciphered, the last 4 stay as they are.
    UseCipher();
    auto File = Create(100);
    // A block of 100 holds 100 - 18 = 82 data bytes, so this fills two blocks. Plain bytes 96 to
    // 99 of a block are its data bytes 78 to 81.
    const auto Content = Pattern(82 * 2);
    TLarderBlobBuffer B = Buffer(Content, 1);
    Write(*File, B);
    File->CloseFile();
    const auto Bytes = FileBytes(Path);
    // The file header takes 512 bytes whatever the block size.
    ASSERT_EQ(Bytes.size(), 512u + 200);
    for (size_t Block = 0; Block < 2; ++Block)
        EXPECT_EQ(std::memcmp(Bytes.data() + 512 + 100 * Block + 96, Content.data() + 82 * Block + 78, 4), 0);
    EXPECT_EQ(Load(*Open(100), 1, 1), Content);
}

TEST_F(BlobFileTest, HeaderRulesRefuseTheFile) {
    {
        auto File = Create();
        TLarderBlobBuffer B = Buffer(Pattern(1000), 1);
        Write(*File, B); // three blocks
    }
    const auto Good = FileBytes(Path);
    struct Case {
        const char* Name;
        std::function<void(std::vector<uint8_t>&)> Damage;
        int32_t BlockSize;
        uint16_t Error;
    };
    auto SetInt = [](size_t Offset, int32_t Value) {
        // Captures by copy, since the returned lambda is used after SetInt's arguments are gone.
        return [=](std::vector<uint8_t>& B) { std::memcpy(B.data() + Offset, &Value, 4); };
    };
    const Case Cases[] = {
        {"sound", [](auto&) {}, 512, 0},
        {"free block beyond the file", SetInt(25, 4), 512, errHeaderCorrupt},
        {"free block negative", SetInt(25, -1), 512, errHeaderCorrupt},
        {"free block in an empty file",
         [](auto& B) {
             // With only the header left, both the free block and the next ending block are set to
             // 1, so the free block names a block that doesn't exist.
             B.resize(512);
             std::memcpy(B.data() + 25, "\1\0\0\0\1\0\0\0", 8);
         },
         512, errHeaderCorrupt},
        {"next ending block zero", SetInt(29, 0), 512, errHeaderCorrupt},
        {"version 5", [](auto& B) { B[8] = 5; }, 512, errWrongVersion},
        {"version 7", [](auto& B) { B[8] = 7; }, 512, errInvalidTableFile},
        {"foreign signature", [](auto& B) { B[9] ^= 0xFF; }, 512, errInvalidTableFile},
        {"header cut short", [](auto& B) { B.resize(300); }, 512, errReadError},
        {"block size zero", [](auto&) {}, 0, errHeaderCorrupt},
        {"block size beyond 65536", [](auto&) {}, 65537, errHeaderCorrupt},
    };
    for (const Case& C : Cases) {
        auto Bytes = Good;
        C.Damage(Bytes);
        PutFileBytes(Path, Bytes);
        auto File = NewFile(C.BlockSize);
        // Tells an error in OpenFile from one in CheckHeader: the first must leave the file
        // closed, the second leaves it open.
        bool Opened = false;
        EXPECT_EQ(ErrorOf([&] {
                      File->OpenFile();
                      Opened = true;
                      File->CheckHeader();
                  }),
                  C.Error)
            << C.Name;
        EXPECT_EQ(File->IsOpen(), Opened) << C.Name << ": a file refused at open is closed";
        if (C.Error != 0) {
            EXPECT_EQ(Engine().LastError().FLastErrorTableName, "Shades") << C.Name;
        }
        // Destroyed before the comparison, so that a write made while closing would show up too.
        File.reset();
        EXPECT_EQ(FileBytes(Path), Bytes) << C.Name << ": a refused file stays untouched";
    }
}

TEST_F(BlobFileTest, ClearHeaderCutsTheFileBackToItsHeader) {
    auto File = Create();
    TLarderBlobBuffer B = Buffer(Pattern(3000), 1);
    Write(*File, B);
    // The 3000 bytes had taken seven blocks, a file of 4096 bytes; afterwards only the 512 of the
    // header may remain.
    File->ClearHeader();
    File->WriteHeader(false);
    File->CloseFile();
    const auto Bytes = FileBytes(Path);
    ASSERT_EQ(Bytes.size(), 512u);
    EXPECT_EQ(At<int32_t>(Bytes, 0), 1);
    EXPECT_EQ(At<int32_t>(Bytes, 25), 0);
    EXPECT_EQ(At<int32_t>(Bytes, 29), 1);
}

TEST_F(BlobFileTest, DamagedFilesEndInAnEngineErrorOrLoad) {
    // Three BLOBs, one compressed; then bytes of the header and of every
    // block are flipped in turn, and the file cut at several lengths. Each open and load must
    // succeed or raise an engine error: never crash, loop or raise anything else.
    struct TStored {
        int32_t First, Signature;
        uint8_t Compression;
    };
    std::vector<TStored> Stored;
    {
        auto File = Create(64);
        int32_t Signature = 0;
        for (size_t Size : {300, 47, 1200}) {
            // 46 data bytes fit a block of 64, so 300 bytes make seven blocks and 47 make two. The
            // seed is the size cut to a byte, for instance 44 for 300.
            TLarderBlobBuffer B = Buffer(Pattern(Size, uint8_t(Size)), ++Signature, Size == 1200 ? 6 : 0);
            Write(*File, B);
            Stored.push_back({B.FBlockNumber, B.FSignature, B.GetCompression()});
        }
    }
    const auto Good = FileBytes(Path);
    auto Attempt = [&](const std::vector<uint8_t>& Bytes, const std::string& What) {
        // Rewrites the whole file, so nothing an earlier attempt changed carries over.
        PutFileBytes(Path, Bytes);
        try {
            auto File = Open(64);
            TLarderBlobFileStore Store(*File);
            for (const TStored& S : Stored) {
                TLarderBlobBuffer B;
                B.FBlockNumber = S.First;
                B.FSignature = S.Signature;
                B.FFieldDefinition = test::BlobField(S.Compression);
                // The result is ignored, because damage may go unnoticed or be reported; only the
                // manner of ending counts.
                LoadBlobContent(Store, Hooks, B);
                VerifyBlobChain(Store, S.First, S.Signature);
            }
            VerifyFreeBlockChain(Store);
            // Writing over a damaged file must not loop either.
            TLarderBlobBuffer W = Buffer(Pattern(2000), 99);
            // 2000 bytes need 44 blocks, far more than the seven of the first BLOB, so the write
            // follows the damaged links and then has to find further blocks.
            W.FBlockNumber = Stored[0].First;
            WriteBlobContent(Store, Hooks, W);
        } catch (const ELarderEngineError&) {
        } catch (const std::exception& E) {
            ADD_FAILURE() << What << ": " << E.what();
        }
    };
    // The header fields, every block header byte and one data byte per block.
    std::vector<size_t> Offsets;
    // Covers the header fields, which end with the dirty flag at 33, and a few bytes after them.
    for (size_t Offset = 0; Offset < 40; ++Offset) Offsets.push_back(Offset);
    for (size_t Block = 512; Block < Good.size(); Block += 64)
        for (size_t Offset = 0; Offset <= 18; ++Offset) Offsets.push_back(Block + Offset);
    for (size_t Offset : Offsets) {
        // Mask 0x01 gives a near value, turning a link to block 2 into one to block 3; 0xFF
        // inverts the byte and gives 253.
        for (uint8_t Mask : {0x01, 0xFF}) {
            auto Bytes = Good;
            Bytes[Offset] ^= Mask;
            Attempt(Bytes, "flip at " + std::to_string(Offset));
        }
    }
    // The cuts leave an empty file, part of a header, the header alone, part of block 1, block 1
    // whole, and a last block one byte short.
    for (size_t Cut : {0ul, 100ul, 511ul, 512ul, 540ul, 576ul, Good.size() - 1}) {
        auto Bytes = Good;
        Bytes.resize(Cut);
        Attempt(Bytes, "cut at " + std::to_string(Cut));
    }
}

} // namespace
} // namespace larder
