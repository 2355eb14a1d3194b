// The lock file of one database directory, as one database manager uses it:
// the table list that gives every table its number, the lock-file read and
// write locks that guard the list, the database transaction and commit locks,
// and the timed waits behind every lock in the lock file.
//
// The database manager owns one per directory it opens (local databases) and
// calls Open right after creating it; a table manager of a shared table gets
// its TLarderTableLockManager from AddTable and keeps a plain pointer to it,
// valid as long as this object lives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/engine_base.h"
#include "engine/locks/lock_file_store.h"
#include "engine/locks/table_lock_manager.h"
#include "engine/types/lock_constants.h"

namespace larder {

// The lock-file read and write locks always wait this long, in seconds.
inline constexpr uint16_t LockFileLockTimeout = 90;
// How long Open keeps trying to create and to open the lock file (ms).
inline constexpr int64_t LockFileDiskRetryLimit = 3;
inline constexpr int64_t LockFileMemoryRetryLimit = 130;

// What a database lock manager needs to know of its database and engine.
struct TLarderDatabaseLockSettings {
    // The database directory with its trailing separator.
    std::string Directory;
    // The database's name for error messages (the directory for a local one).
    std::string ProperDatabaseName;
    // The in-memory database: its lock file is a memory file.
    bool InMemory = false;
    std::string LockFileName = DefaultLockFileName;
    // Time-outs in seconds: table read lock, table write and commit locks,
    // transaction locks.
    uint16_t ReadLockTimeout = 90;
    uint16_t WriteLockTimeout = 90;
    uint16_t TransLockTimeout = 90;
    TLarderLockConstants Constants = TLarderLockConstants::Compute(DefaultMaximumNumRecords);
    // Draws a random slot 1..65534; the engine's generator when empty.
    std::function<uint16_t()> RandomSlot;

    // The engine's lock file name, time-outs and lock constants for a
    // database directory (with its trailing separator).
    static TLarderDatabaseLockSettings FromEngine(TLarderEngineBase& EngineManager, std::string Directory,
                                                  std::string ProperDatabaseName, bool InMemory);
};

class TLarderDatabaseLockManager {
public:
    TLarderDatabaseLockManager(TLarderDatabaseLockSettings Settings, std::unique_ptr<TLarderLockFileSystem> FileSystem);
    // Frees the table lock managers and closes the lock file.
    ~TLarderDatabaseLockManager();
    TLarderDatabaseLockManager(const TLarderDatabaseLockManager&) = delete;
    TLarderDatabaseLockManager& operator=(const TLarderDatabaseLockManager&) = delete;

    // Creates the lock file when the directory has none, opens it and loads
    // the table list. When the file cannot be created or opened, or may only
    // be read, the manager turns ReadOnly: every lock then succeeds without
    // effect. A damaged list raises errHeaderCorrupt.
    void Open();

    // Error errDatabaseFull when the list already holds the largest number of tables.
    void CheckTableLimit() const;
    // The 0-based position of the table of that name (letter case ignored), or -1.
    int32_t FindTable(const std::string& TableName) const;
    // The table's lock manager, appending the name to the lock file when it is
    // new. Runs under the lock-file write lock (errors errLockFileWriteLock, errLockFileWriteUnlock, errDatabaseFull).
    TLarderTableLockManager* AddTable(const std::string& TableName);

    // The database transaction lock over every table's transaction byte
    // (errors errTransLock, errTransUnlock); sets and clears lsTransLocked of every table.
    void TransLockDatabase();
    void TransUnlockDatabase();
    // The database commit lock over every table's read/write range (errors
    // errTransLock, errTransUnlock); sets and clears lsWriteLocked of every table.
    void TransWriteLockDatabase();
    void TransWriteUnlockDatabase();

    // The lock-file read lock on a random slot (errLockFileReadLock, errLockFileReadUnlock) and the write
    // lock over every slot (errLockFileWriteLock, errLockFileWriteUnlock).
    void ReadLockLockFile();
    void ReadUnlockLockFile();
    void WriteLockLockFile();
    void WriteUnlockLockFile();

    // Replaces the list by the directory's tables.
    void BuildTableList();
    // Reads the list when another party rewrote it since this manager last
    // read or wrote it; errHeaderCorrupt when the file is damaged.
    void ReadTableList();
    // Rewrites the whole list with the next update count.
    void WriteTableList();

    // Timed waits: attempt, and on failure yield the processor (later pause
    // for growing times) and attempt again until the time-out (seconds) has
    // passed. The first attempt is
    // always made. LockRandomSlot draws a fresh slot before every attempt.
    bool LockRandomSlot(uint16_t& Slot, uint16_t Timeout, int64_t Base);
    bool UnlockSlot(uint16_t Slot, int64_t Base);
    bool LockRange(uint16_t Timeout, int64_t Length, int64_t Offset);
    bool UnlockRange(int64_t Length, int64_t Offset);

    void SetLockFileBufferSize(uint32_t Size);
    // The engine's time-outs changed (seconds).
    void SetTimeouts(uint16_t ReadLockTimeout, uint16_t WriteLockTimeout, uint16_t TransLockTimeout) {
        FSettings.ReadLockTimeout = ReadLockTimeout;
        FSettings.WriteLockTimeout = WriteLockTimeout;
        FSettings.TransLockTimeout = TransLockTimeout;
    }

    bool ReadOnly() const { return FReadOnly; }
    TLarderLockFileStore* LockFile() const { return FLockFile.get(); }
    const std::vector<std::unique_ptr<TLarderTableLockManager>>& TableLockManagers() const {
        return FTableLockManagers;
    }
    const std::string& ProperDatabaseName() const { return FSettings.ProperDatabaseName; }
    const TLarderDatabaseLockSettings& Settings() const { return FSettings; }
    const TLarderLockConstants& Constants() const { return FSettings.Constants; }
    uint32_t UpdateCount() const { return FUpdateCount; }
    uint16_t LockSlot() const { return FLockSlot; }
    // The full name of the lock file.
    std::string LockFileName() const { return FSettings.Directory + FSettings.LockFileName; }

    // The update count that follows Count.
    static uint32_t NextUpdateCount(uint32_t Count);

private:
    uint16_t NewSlot();
    // Loads the list after the file was opened; fills an empty file.
    void LoadTableList();
    void InitializeLockFile();
    [[noreturn]] void Raise(uint16_t Code) const;
    // errHeaderCorrupt for a damaged lock file, naming the file.
    [[noreturn]] void RaiseLockFileCorrupt() const;
    void SetAllStates(TLarderLockState State, bool Value);

    TLarderDatabaseLockSettings FSettings;
    std::unique_ptr<TLarderLockFileSystem> FFileSystem;
    std::unique_ptr<TLarderLockFileStore> FLockFile;
    std::vector<uint8_t> FLockFileBuffer;
    uint32_t FUpdateCount = 0;
    uint16_t FLockSlot = 0;
    std::vector<std::unique_ptr<TLarderTableLockManager>> FTableLockManagers;
    bool FReadOnly = false;
};

} // namespace larder
