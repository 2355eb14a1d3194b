// The process-wide object of one open file name, shared by every engine file
// of every session that opens that name. The file registry owns it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace larder {

class TLarderEngineBase;

// Origins of Seek.
enum TLarderSeekOrigin : int {
    soFromBeginning = 0,
    soFromCurrent = 1,
    soFromEnd = 2
};

class TLarderFile {
public:
    TLarderFile(TLarderEngineBase& EngineManager, std::string FileName);
    virtual ~TLarderFile();
    TLarderFile(const TLarderFile&) = delete;
    TLarderFile& operator=(const TLarderFile&) = delete;

    virtual uint64_t GetFileSize() = 0;
    // Create or truncate the file for exclusive use, and open: a new handle
    // number, or a negative engine error code.
    virtual int32_t CreateNew() = 0;
    // Open (the first open reaches the system, later ones share it): a new
    // handle number, or a negative engine error code.
    virtual int32_t Open() = 0;
    // Removes the handle; the last one closes the system's file. False for a
    // handle that is not open.
    virtual bool Close(int32_t FileHandle) = 0;
    // 0 or a negative engine error code.
    virtual int32_t Rename(const std::string& NewName) = 0;
    virtual int32_t Delete() = 0;
    // Transfers at the handle's position and advances it: the bytes moved,
    // -1 on failure. A write of 0 bytes sets the end of the file there.
    virtual int64_t Read(int32_t FileHandle, void* Buffer, uint32_t NumBytes) = 0;
    virtual int64_t Write(int32_t FileHandle, const void* Buffer, uint32_t NumBytes) = 0;
    virtual int32_t Flush(int32_t FileHandle) = 0;
    // Read from the start of the file (a table file's header), leaving the
    // position after it; kinds may serve it without a system call.
    virtual int64_t ReadHead(int32_t FileHandle, void* Buffer, uint32_t NumBytes);
    // The new position, -1 for an unknown handle or a position before the start.
    virtual int64_t Seek(int32_t FileHandle, int64_t Position, int From);
    // Byte-range locks: refused when any byte of the range is locked already,
    // by this process (any session) or another. An unlock names a held lock.
    virtual bool Lock(uint64_t Offset, uint64_t LockLength) = 0;
    virtual bool Unlock(uint64_t Offset, uint64_t LockLength) = 0;

    // Guards the handles and every seek-and-transfer pair of the engine files.
    std::recursive_mutex& FileSection() { return FFileSection; }

    const std::string& FileName() const { return FFileName; }
    void SetFileName(std::string Value) { FFileName = std::move(Value); }
    uint32_t UseCount() const { return FUseCount; }
    bool Exclusive() const { return FExclusive; }
    bool ReadOnly() const { return FReadOnly; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool Temporary() const { return FTemporary; }
    bool Hidden() const { return FHidden; }
    // Set by the registry before an open that is not sharing an existing one.
    void SetOpenFlags(bool Exclusive, bool Temporary, bool Hidden);
    void SetReadOnly(bool Value) { FReadOnly = Value; }

protected:
    struct THandleRecord {
        int32_t Handle;
        uint64_t Position;
    };
    // Issues the next handle number with position 0.
    int32_t IssueHandle();
    bool ReleaseHandle(int32_t FileHandle);
    THandleRecord* FindHandle(int32_t FileHandle);

    TLarderEngineBase& FEngineManager;
    std::mutex FLockSection;
    std::recursive_mutex FFileSection;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FTemporary = false;
    bool FHidden = false;
    std::string FFileName;
    uint64_t FFileSize = 0;
    uint32_t FUseCount = 0;
    std::vector<THandleRecord> FHandlesList;
    int32_t FLastHandle = 0;
};

} // namespace larder
