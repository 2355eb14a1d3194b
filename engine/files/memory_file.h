// A file that lives in the process's memory (in-memory databases): content in
// 64 KiB chunks, a position per handle, byte-range locks kept in a table.
#pragma once

#include <memory>
#include <vector>

#include "engine/files/file.h"
#include "engine/os/range_table.h"

namespace larder {

inline constexpr uint32_t MemoryFileChunkSize = 65536;

class TLarderMemoryFile : public TLarderFile {
public:
    TLarderMemoryFile(TLarderEngineBase& EngineManager, std::string FileName);
    ~TLarderMemoryFile() override;

    uint64_t GetFileSize() override;
    int32_t CreateNew() override;
    int32_t Open() override;
    bool Close(int32_t FileHandle) override;
    int32_t Rename(const std::string& NewName) override;
    int32_t Delete() override;
    int64_t Read(int32_t FileHandle, void* Buffer, uint32_t NumBytes) override;
    int64_t Write(int32_t FileHandle, const void* Buffer, uint32_t NumBytes) override;
    int32_t Flush(int32_t FileHandle) override;
    bool Lock(uint64_t Offset, uint64_t LockLength) override;
    bool Unlock(uint64_t Offset, uint64_t LockLength) override;

    // The allocated size, always a multiple of the chunk size.
    uint64_t FileBufferSize() const { return FFileBufferSize; }

private:
    // Sets the size; new bytes read as zero, a size of 0 frees every chunk.
    bool SetSize(uint64_t NewSize);

    std::vector<std::unique_ptr<uint8_t[]>> FFileBuffers;
    uint64_t FFileBufferSize = 0;
    os::TRangeTable FLocksList;
};

} // namespace larder
