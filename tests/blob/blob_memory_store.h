// A BLOB block store in memory for the chain tests: the "file" is a list of
// stored block images, the cache a map of blocks that Flush writes back.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/blob/blob_block_store.h"
#include "engine/blob/blob_file.h"
#include "engine/blob/block.h"
#include "engine/crypto/crypto_hooks.h"
#include "engine/managers/engine_manager.h"
#include "engine/types/block_header.h"
#include "engine/types/field_definition.h"

namespace larder::test {

// A memo field's definition at a compression level (0 to 9).
inline const TLarderFieldDefinition* BlobField(uint8_t Compression) {
    static const auto Fields = [] {
        std::array<TLarderFieldDefinition, 10> All{};
        for (uint8_t Level = 0; Level < All.size(); ++Level) {
            All[Level].DataType = 3;
            All[Level].SubType = 22;
            All[Level].DataSize = 8;
            All[Level].Compression = Level;
        }
        return All;
    }();
    return &Fields.at(Compression);
}

class TMemoryBlobStore : public TLarderBlobBlockStore {
public:
    // The owner file is never opened: it only gives the blocks their geometry.
    explicit TMemoryBlobStore(uint32_t BlockSize) : FBlockSize(BlockSize) {
        FOwner.SetBlobBlockSize(int32_t(BlockSize));
    }

    // Back to an empty "file".
    void Reset() {
        FCache.clear();
        FImages.clear();
        FNextEndingBlock = 1;
        FNextFreeBlock = 0;
        ReadAheads.clear();
        DropCachesAtFetch = 0;
    }

    uint32_t GetBlockDataSize() override { return FBlockSize - BlobBlockHeaderSize; }
    int32_t GetBlocksUsed() override { return FNextEndingBlock - 1; }
    int32_t GetNextFreeBlockNumber() override { return FNextFreeBlock != 0 ? FNextFreeBlock : FNextEndingBlock; }
    void SetNextFreeBlockNumber(int32_t Value) override { FNextFreeBlock = Value; }

    TLarderBlock* GetBlock(int32_t BlockNum, uint32_t ReadAheadBlocks) override {
        ReadAheads.push_back(ReadAheadBlocks);
        if (DropCachesAtFetch == int(ReadAheads.size()))
            return nullptr;
        if (BlockNum == FNextEndingBlock) {
            ++FNextEndingBlock;
            FImages.emplace_back(FBlockSize, 0);
        }
        EXPECT_GE(BlockNum, 1);
        EXPECT_LT(BlockNum, FNextEndingBlock);
        if (BlockNum < 1 || BlockNum >= FNextEndingBlock)
            RaiseBlobError(errReadError);
        auto& Slot = FCache[BlockNum];
        if (!Slot) {
            Slot = std::make_unique<TLarderBlock>(FOwner);
            Slot->SetNumber(uint32_t(BlockNum));
            Slot->Read(FImages[BlockNum - 1].data());
        }
        Slot->IncUseCount();
        return Slot.get();
    }
    void PutBlock(TLarderBlock* Block) override {
        if (Block == nullptr)
            return;
        EXPECT_GT(Block->UseCount(), 0) << "block " << Block->GetNumber() << " released twice";
        Block->DecUseCount();
    }
    [[noreturn]] void RaiseBlobError(uint16_t Code) override { RaiseError(Code, {.TableName = "Blobs"}); }

    // Writes the dirty blocks into the stored images and drops the cache.
    void Flush() {
        for (auto& [Num, Block] : FCache) {
            EXPECT_EQ(Block->UseCount(), 0) << "block " << Num << " still held";
            if (Block->IsDirty())
                Block->Write(FImages[Num - 1].data());
        }
        FCache.clear();
    }
    // Blocks held by nobody: every fetch was released exactly once.
    bool AllReleased() const {
        for (auto& [Num, Block] : FCache)
            if (Block->UseCount() != 0)
                return false;
        return true;
    }

    std::vector<uint8_t>& Image(int32_t BlockNum) { return FImages.at(BlockNum - 1); }
    TLarderBlockHeader StoredHeader(int32_t BlockNum) {
        TLarderBlockHeader H;
        std::memcpy(&H, Image(BlockNum).data(), sizeof H);
        return H;
    }
    // Changes the "file" under the cache: cached blocks are written first and dropped.
    void StoreHeader(int32_t BlockNum, const TLarderBlockHeader& H) {
        Flush();
        std::memcpy(Image(BlockNum).data(), &H, sizeof H);
    }
    // Appends blocks to the "file" directly.
    void AddBlocks(int32_t Count) {
        for (int32_t I = 0; I < Count; ++I) {
            FImages.emplace_back(FBlockSize, 0);
            ++FNextEndingBlock;
        }
    }
    int32_t NextFreeBlock() const { return FNextFreeBlock; }

    std::vector<uint32_t> ReadAheads; // hint of every fetch, in order
    int DropCachesAtFetch = 0;        // the n-th fetch (1-based) reports dropped caches

private:
    TLarderBlobFile FOwner;
    uint32_t FBlockSize;
    int32_t FNextEndingBlock = 1;
    int32_t FNextFreeBlock = 0;
    std::vector<std::vector<uint8_t>> FImages;
    std::map<int32_t, std::unique_ptr<TLarderBlock>> FCache;
};

// The engine's hooks with the built-in zlib, counting the calls.
class TCountingHooks : public TLarderCryptoHooks {
public:
    TCountingHooks() {
        SetCompressCallback(
            this, [](void* Self, const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out, uint8_t Level) {
                ++static_cast<TCountingHooks*>(Self)->Compressions;
                DefaultCompress(In, InBytes, Out, Level);
            });
        SetDecompressCallback(this, [](void* Self, const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out) {
            ++static_cast<TCountingHooks*>(Self)->Decompressions;
            DefaultDecompress(In, InBytes, Out);
        });
    }
    TCountingHooks(const TCountingHooks&) = delete;
    TCountingHooks& operator=(const TCountingHooks&) = delete;
    int Compressions = 0;
    int Decompressions = 0;
};

} // namespace larder::test
