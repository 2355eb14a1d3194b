// A buffered file of fixed-size plain blocks for testing the cache: a
// 512-byte header holding UpdateStamp and the next block number at the end,
// limits and read-ahead set by the test.
#pragma once

#include <array>
#include <cstring>
#include <string>

#include "engine/files/buffered_file.h"
#include "engine/managers/engine_manager.h"

namespace larder::test {

// Gives the buffered file the sizes, limits and header it asks its subclass for, so that the cache
// can be tested without a real table format. A test sets the public limits and then calls Create
// or Open, which prepare the header before starting the buffers. Block numbers start at 1 and the
// header keeps the next free one, from which the count of used blocks is derived.
class TTestBlockFile : public TLarderBufferedFile {
public:
    static constexpr uint32_t BlockSize = 16;

    uint32_t FMaxBuffers = 1000;
    uint32_t FExpand = 4;
    uint32_t FReadAhead = 1;
    uint32_t FReadAheadShare = 1;
    uint32_t FMaxBlocks = 1000000;
    // Set by a test to act out a change made by another user; PrepareCacheMiss reads it.
    bool FChangedByOthers = false;

    // Creates an empty file, or opens an existing one, ready for the cache.
    void Create(const std::string& Path) {
        SetFileName(Path);
        CreateFile();
        FHeader.fill(0);
        // A next number of 1 means 1 - 1 = 0 blocks in use.
        SetNextEnding(1);
        WriteHeader(true);
        InitializeBuffers();
    }
    void Open(const std::string& Path, bool Exclusive) {
        SetFileName(Path);
        SetExclusive(Exclusive);
        OpenFile();
        // The block count is answered from the header bytes, so they are read before the buffers
        // are set up.
        ReadHeader();
        InitializeBuffers();
    }

    std::unique_ptr<TLarderBuffer> CreateBuffer() override { return std::make_unique<TLarderBuffer>(*this); }
    [[noreturn]] void BufferCorruptError() override { RaiseFileError(errDataRecordCorrupt); }
    void CheckFileSpace() override {
        if (GetIOBlocksUsed() >= FMaxBlocks)
            RaiseFileError(errTableFull);
    }
    // Changes the header only in memory and marks it dirty for a later write.
    void IncIOBlocksUsed() override {
        SetNextEnding(NextEnding() + 1);
        FHeaderDirty = true;
    }
    uint32_t GetMaxBuffers() override { return FMaxBuffers; }
    uint32_t GetReadAheadBuffers() override { return FReadAheadShare; }
    uint32_t GetIOBlockSize() override { return BlockSize; }
    uint32_t GetBufferSize() override { return BlockSize; }
    uint64_t GetHeaderSize() override { return LarderFileHeaderSize; }
    uint32_t GetIOBlocksUsed() override { return NextEnding() - 1; }
    uint32_t GetMRUBuffers() override { return 4; }
    uint32_t GetBufferExpand() override { return FExpand; }
    uint32_t GetReadAheadCount(TLarderCacheUser*, int) override { return FReadAhead; }
    uint8_t* HeaderBytes() override { return FHeader.data(); }
    // Zeros alone would not do: with a next number of 0, the unsigned count of used blocks would
    // wrap to 4294967295.
    void ClearHeaderCounters() override {
        FHeader.fill(0);
        SetNextEnding(1);
    }
    bool PrepareCacheMiss(TLarderCacheUser*) override {
        if (!FChangedByOthers)
            return true;
        // The flag is not reset here, so further misses drop the buffers again until the test
        // clears it.
        FreeBuffers();
        return false;
    }

    // Copies bytes 4 to 7 of the header, which avoids reading an integer through a byte pointer.
    uint32_t NextEnding() const {
        uint32_t Value;
        std::memcpy(&Value, FHeader.data() + 4, 4);
        return Value;
    }
    void SetNextEnding(uint32_t Value) { std::memcpy(FHeader.data() + 4, &Value, 4); }

private:
    std::array<uint8_t, LarderFileHeaderSize> FHeader{};
};

} // namespace larder::test
