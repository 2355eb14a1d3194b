// The BLOB file as the chain code's block store, for one cursor: fetches go
// through the cache with the cursor's read lock on misses.
#pragma once

#include "engine/blob/blob_block_store.h"
#include "engine/blob/blob_file.h"
#include "engine/blob/block.h"

namespace larder {

class TLarderBlobFileStore : public TLarderBlobBlockStore {
public:
    explicit TLarderBlobFileStore(TLarderBlobFile& File, TLarderCacheUser* Cursor = nullptr)
        : FFile(File),
          FCursor(Cursor) {}

    uint32_t GetBlockDataSize() override { return FFile.GetBufferSize(); }
    int32_t GetBlocksUsed() override { return static_cast<int32_t>(FFile.GetIOBlocksUsed()); }
    int32_t GetNextFreeBlockNumber() override { return FFile.GetNextFreeBlockNumber(); }
    void SetNextFreeBlockNumber(int32_t Value) override { FFile.SetNextFreeBlockNumber(Value); }
    TLarderBlock* GetBlock(int32_t BlockNum, uint32_t ReadAheadBlocks) override {
        FFile.SetBlocksNeeded(ReadAheadBlocks);
        TLarderBlock* Block = nullptr;
        if (!FFile.GetBlock(FCursor, BlockNum, ReadAheadBlocks > 0, rdForward, Block))
            return nullptr;
        return Block;
    }
    void PutBlock(TLarderBlock* Block) override { FFile.PutBlock(Block); }
    [[noreturn]] void RaiseBlobError(uint16_t Code) override { FFile.RaiseBlobError(Code); }

private:
    TLarderBlobFile& FFile;
    TLarderCacheUser* FCursor;
};

} // namespace larder
