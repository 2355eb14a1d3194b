// One operating-system file descriptor as the engine uses it: positional
// transfers, share modes between processes and non-blocking byte-range locks.
// Every failure records the system's error number (os_error.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "engine/os/range_table.h"

namespace larder::os {

// The byte that carries the share mode of an open file. No engine lock uses
// it: a shared open holds a read lock on it, an exclusive open a write lock.
inline constexpr uint64_t ShareModeLockByte = 0x7FFFFFFFFFFFFFFFULL;

class TOSFile {
public:
    TOSFile() = default;
    ~TOSFile();
    TOSFile(const TOSFile&) = delete;
    TOSFile& operator=(const TOSFile&) = delete;

    // Opens an existing file for reading, or for reading and writing, and takes
    // its share mode. A share mode refused by another open is a sharing
    // violation (recorded as EACCES).
    bool Open(const std::string& Name, bool Writable, bool Exclusive);
    // Creates the file, or empties an existing one, for exclusive use. An
    // existing file is emptied only after its share mode was granted.
    bool Create(const std::string& Name);
    void Close();

    bool IsOpen() const { return FDescriptor >= 0; }
    // Whether the last Open or Create failed because another open holds the file.
    bool ShareRefused() const { return FShareRefused; }
    bool IsWritable() const { return FWritable; }

    // Transfer at a position; the number of bytes moved (fewer at the end of
    // the file), -1 on failure.
    int64_t ReadAt(void* Buffer, uint64_t NumBytes, uint64_t Position);
    int64_t WriteAt(const void* Buffer, uint64_t NumBytes, uint64_t Position);
    // ReadAt at position 0, served without a system call from a shared
    // read-only mapping of the file's first page where the file system keeps
    // one page cache for mappings and reads (local file systems); elsewhere,
    // or beyond what was mapped, a ReadAt. Fault injection sees it as a read.
    int64_t ReadHead(void* Buffer, uint64_t NumBytes);
    bool SetSize(uint64_t Size);
    bool GetSize(uint64_t& Size);
    // Passes written data to the disk.
    bool Sync();

    // Non-blocking byte-range locks. A range that overlaps one this process
    // holds is refused before the kernel is asked; an unlock names the offset
    // and length of a held lock. The share-mode byte is never available.
    bool LockRange(uint64_t Offset, uint64_t Length);
    bool UnlockRange(uint64_t Offset, uint64_t Length);

private:
    bool TakeShareMode(bool Exclusive);
    // The injected fault of a read: false when it fails; a short one halves NumBytes.
    bool ReadFault(uint64_t& NumBytes);
    void MapHead();
    void UnmapHead();

    int FDescriptor = -1;
    std::string FName;
    bool FWritable = false;
    bool FShareRefused = false;
    // The mapping of the first page, once tried; the file's bytes it covers.
    const uint8_t* FHead = nullptr;
    uint64_t FHeadBytes = 0;
    uint64_t FHeadLength = 0;
    bool FHeadTried = false;
    std::mutex FRangeSection;
    TRangeTable FRanges;
};

} // namespace larder::os
