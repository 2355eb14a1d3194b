// A disk file: one system descriptor per file per process, shared by all of
// its handle numbers, with share modes and byte-range locks between processes.
#pragma once

#include "engine/files/file.h"
#include "engine/os/os_file.h"

namespace larder {

class TLarderPhysicalFile : public TLarderFile {
public:
    TLarderPhysicalFile(TLarderEngineBase& EngineManager, std::string FileName);
    ~TLarderPhysicalFile() override;

    uint64_t GetFileSize() override;
    int32_t CreateNew() override;
    int32_t Open() override;
    bool Close(int32_t FileHandle) override;
    int32_t Rename(const std::string& NewName) override;
    int32_t Delete() override;
    int64_t Read(int32_t FileHandle, void* Buffer, uint32_t NumBytes) override;
    int64_t Write(int32_t FileHandle, const void* Buffer, uint32_t NumBytes) override;
    int32_t Flush(int32_t FileHandle) override;
    int64_t ReadHead(int32_t FileHandle, void* Buffer, uint32_t NumBytes) override;
    bool Lock(uint64_t Offset, uint64_t LockLength) override;
    bool Unlock(uint64_t Offset, uint64_t LockLength) override;

    // Whether the system descriptor allows writing.
    bool Writable() const { return FPhysicalHandle.IsWritable(); }

private:
    int32_t OSFailure();

    os::TOSFile FPhysicalHandle;
};

} // namespace larder
