// The lock file of a database directory as the database lock manager sees it:
// its bytes, its byte-range locks, and how it is found, created and opened.
// The engine's implementation goes through the file registry
// (engine_lock_file.h); tests may put a stand-in behind the same interface.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/locks/lock_target.h"

namespace larder {

// One open lock file.
class TLarderLockFileStore : public TLarderLockTarget {
public:
    virtual uint64_t GetSize() = 0;
    // Reads at Position; the bytes read, fewer at the end of the file. Raises
    // an engine error when the read itself fails.
    virtual uint32_t ReadAt(uint64_t Position, void* Buffer, uint32_t NumBytes) = 0;
    // Raises an engine error unless every byte was written.
    virtual void WriteAt(uint64_t Position, const void* Buffer, uint32_t NumBytes) = 0;
    // Passes written data to the disk.
    virtual void Flush() = 0;
    // The shared file object's section: held while the table list is read or
    // rewritten, so sessions of one process do not interleave.
    virtual std::recursive_mutex& Section() = 0;
    // Opened for reading only, or carries the read-only attribute: the
    // database then runs without locks and accepts no changes.
    virtual bool ReadOnly() const = 0;
};

// Finding, creating and opening lock files, and listing a directory's tables.
class TLarderLockFileSystem {
public:
    virtual ~TLarderLockFileSystem() = default;
    virtual bool Exists(const std::string& FileName) = 0;
    // Creates an empty file of that name unless one exists, as one atomic
    // step between processes and sessions: two creators never both succeed,
    // and an existing file is never emptied. True when this call created it.
    virtual bool CreateIfAbsent(const std::string& FileName) = 0;
    // Opens the file shared for reading and writing, or for reading only when
    // that is all that is allowed. Null when it cannot be opened.
    virtual std::unique_ptr<TLarderLockFileStore> Open(const std::string& FileName) = 0;
    // The base names of the directory's tables (its files with the data
    // extension), in the order of the directory listing.
    virtual std::vector<std::string> TableNames(const std::string& Directory) = 0;
};

} // namespace larder
