// What the BLOB chain code needs of a BLOB file: its geometry, its free-block
// counter and its block cache. The BLOB file answers it for a cursor; tests
// answer it from memory.
#pragma once

#include <cstdint>

namespace larder {

class TLarderBlock;

class TLarderBlobBlockStore {
public:
    virtual ~TLarderBlobBlockStore() = default;

    // Data bytes per block: BlobBlockSize - 18.
    virtual uint32_t GetBlockDataSize() = 0;
    // Blocks in the file: NextEndingBlock - 1.
    virtual int32_t GetBlocksUsed() = 0;
    // NextFreeBlock when not 0, else NextEndingBlock.
    virtual int32_t GetNextFreeBlockNumber() = 0;
    virtual void SetNextFreeBlockNumber(int32_t Value) = 0;
    // Fetches a block with its use count raised; block GetBlocksUsed() + 1
    // appends a zero-filled block. ReadAheadBlocks is how many blocks of the
    // chain the caller still needs (0: no read-ahead). Returns nullptr when
    // another process changed the table and the caches were dropped.
    virtual TLarderBlock* GetBlock(int32_t BlockNum, uint32_t ReadAheadBlocks) = 0;
    // Releases a block obtained by GetBlock; nullptr is ignored.
    virtual void PutBlock(TLarderBlock* Block) = 0;
    // Raises an engine error naming the table.
    [[noreturn]] virtual void RaiseBlobError(uint16_t Code) = 0;
};

// Holds one fetched block and releases it exactly once, also when an error passes.
class TLarderBlockGuard {
public:
    explicit TLarderBlockGuard(TLarderBlobBlockStore& Store, TLarderBlock* Block = nullptr)
        : FStore(Store),
          FBlock(Block) {}
    ~TLarderBlockGuard() { Release(); }
    TLarderBlockGuard(const TLarderBlockGuard&) = delete;
    TLarderBlockGuard& operator=(const TLarderBlockGuard&) = delete;

    TLarderBlock* Get() const { return FBlock; }
    TLarderBlock* operator->() const { return FBlock; }
    explicit operator bool() const { return FBlock != nullptr; }
    void Reset(TLarderBlock* Block) {
        Release();
        FBlock = Block;
    }
    void Release() {
        TLarderBlock* Block = FBlock;
        FBlock = nullptr;
        if (Block != nullptr)
            FStore.PutBlock(Block);
    }
    // Moves the held block into another guard.
    void MoveTo(TLarderBlockGuard& Other) { Other.Reset(Detach()); }
    // Gives up the block without releasing it; the caller now owns the release.
    TLarderBlock* Detach() {
        TLarderBlock* Block = FBlock;
        FBlock = nullptr;
        return Block;
    }

private:
    TLarderBlobBlockStore& FStore;
    TLarderBlock* FBlock;
};

} // namespace larder
