// The lock file of a database directory: creating and opening it, its table
// list, and the timed waits behind every lock in it.
#include "engine/locks/database_lock_manager.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>

#include <cstring>
#include <thread>

#include "engine/files/engine_base.h"
#include "engine/library/names.h"
#include "engine/types/lock_file_header.h"

namespace larder {

namespace {

// Slots for settings built without an engine (tests and tools): a generator
// of their own, seeded from the clock like the engine's.
uint16_t FallbackRandomLockSlot() {
    static std::mutex Section;
    static std::mt19937 Generator(
        static_cast<std::mt19937::result_type>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::lock_guard Guard(Section);
    return static_cast<uint16_t>(std::max<uint32_t>(std::uniform_int_distribution<uint32_t>(0, 65534)(Generator), 1));
}

int64_t TickCount() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The largest list a lock file can hold: every table with a 255-byte name.
constexpr size_t MaximumTables = static_cast<size_t>(MaximumLockFileTables);
constexpr uint64_t MaximumListBytes = uint64_t{MaximumTables} * (1 + LockFileMaxNameLength);

// Tries until Attempt succeeds or Timeout seconds have passed, always at
// least once. The first retries only yield the processor, which suits the
// short holds of most locks; after them the pauses grow up to a couple of
// milliseconds, so that waiters outnumbering the processors do not take the
// time the holder needs to finish and let go.
template <class F>
bool WaitFor(uint16_t Timeout, F&& Attempt) {
    constexpr int YieldingRetries = 8;
    constexpr auto LongestPause = std::chrono::microseconds(2000);
    const int64_t Start = TickCount();
    const int64_t Limit = int64_t{Timeout} * 1000;
    auto Pause = std::chrono::microseconds(20);
    for (int Retries = 0;; ++Retries) {
        if (Attempt())
            return true;
        if (Retries < YieldingRetries) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(Pause);
            Pause = std::min(Pause * 2, LongestPause);
        }
        if (TickCount() - Start >= Limit)
            return false;
    }
}

} // namespace

TLarderDatabaseLockSettings TLarderDatabaseLockSettings::FromEngine(TLarderEngineBase& EngineManager,
                                                                    std::string Directory,
                                                                    std::string ProperDatabaseName, bool InMemory) {
    TLarderDatabaseLockSettings S;
    S.Directory = std::move(Directory);
    S.ProperDatabaseName = std::move(ProperDatabaseName);
    S.InMemory = InMemory;
    S.LockFileName = EngineManager.FLockFileName;
    S.ReadLockTimeout = EngineManager.FReadLockTimeout;
    S.WriteLockTimeout = EngineManager.FWriteLockTimeout;
    S.TransLockTimeout = EngineManager.FTransLockTimeout;
    S.RandomSlot = [&EngineManager] { return EngineManager.RandomLockSlot(); };
    // Before the engine is initialised its constants are not laid out yet.
    if (EngineManager.FInitialized)
        S.Constants = EngineManager.LockConstants();
    return S;
}

TLarderDatabaseLockManager::TLarderDatabaseLockManager(TLarderDatabaseLockSettings Settings,
                                                       std::unique_ptr<TLarderLockFileSystem> FileSystem)
    : FSettings(std::move(Settings)),
      FFileSystem(std::move(FileSystem)) {}

TLarderDatabaseLockManager::~TLarderDatabaseLockManager() {
    FTableLockManagers.clear();
    FLockFile.reset();
    FLockFileBuffer.clear();
}

uint32_t TLarderDatabaseLockManager::NextUpdateCount(uint32_t Count) {
    return Count >= LockFileMaxUpdateCount ? 1 : Count + 1;
}

void TLarderDatabaseLockManager::Raise(uint16_t Code) const {
    RaiseError(Code, {.DatabaseName = FSettings.ProperDatabaseName});
}

void TLarderDatabaseLockManager::RaiseLockFileCorrupt() const {
    // The lock file is named as the damaged "table", so the message says
    // which file of which database to look at.
    RaiseError(errHeaderCorrupt, {.TableName = LockFileName(), .DatabaseName = FSettings.ProperDatabaseName});
}

uint16_t TLarderDatabaseLockManager::NewSlot() {
    return FSettings.RandomSlot ? FSettings.RandomSlot() : FallbackRandomLockSlot();
}

// --- Opening ---

void TLarderDatabaseLockManager::Open() {
    const std::string FileName = LockFileName();
    const int64_t Limit = FSettings.InMemory ? LockFileMemoryRetryLimit : LockFileDiskRetryLimit;
    FReadOnly = false;

    // Create phase. The file is created empty in one atomic step, so two
    // processes racing here never both create it and nobody ever empties a
    // list another one wrote; whoever first finds it empty fills it, under
    // the lock-file write lock (LoadTableList).
    int64_t Start = TickCount();
    do {
        try {
            if (FFileSystem->Exists(FileName) || FFileSystem->CreateIfAbsent(FileName))
                break;
        } catch (const std::exception&) {
            // The directory may refuse new files: the database is then read-only.
        }
        std::this_thread::yield();
    } while (TickCount() - Start < Limit);

    // Open phase.
    Start = TickCount();
    while (FFileSystem->Exists(FileName)) {
        try {
            FLockFile = FFileSystem->Open(FileName);
        } catch (const std::exception&) {
            FLockFile.reset();
        }
        if (FLockFile != nullptr)
            break;
        std::this_thread::yield();
        if (TickCount() - Start >= Limit)
            break;
    }
    if (FLockFile == nullptr) {
        FReadOnly = true;
        return;
    }
    FReadOnly = FLockFile->ReadOnly();
    LoadTableList();
}

void TLarderDatabaseLockManager::LoadTableList() {
    if (FReadOnly || !FTableLockManagers.empty())
        return;
    bool Empty = false;
    try {
        ReadLockLockFile();
    } catch (const ELarderEngineError&) {
        // Not obtained in time: the list is read again under the write lock by
        // the first AddTable.
        return;
    }
    try {
        Empty = FLockFile->GetSize() < sizeof(TLarderLockFileHeader);
        if (!Empty)
            ReadTableList();
    } catch (...) {
        ReadUnlockLockFile();
        throw;
    }
    ReadUnlockLockFile();
    if (Empty)
        InitializeLockFile();
}

void TLarderDatabaseLockManager::InitializeLockFile() {
    WriteLockLockFile();
    try {
        // Another process may have filled it meanwhile.
        if (FLockFile->GetSize() < sizeof(TLarderLockFileHeader)) {
            FUpdateCount = 0;
            BuildTableList();
            WriteTableList();
        } else {
            ReadTableList();
        }
    } catch (...) {
        WriteUnlockLockFile();
        throw;
    }
    WriteUnlockLockFile();
}

// --- The table list ---

void TLarderDatabaseLockManager::CheckTableLimit() const {
    if (FTableLockManagers.size() >= MaximumTables)
        Raise(errDatabaseFull);
}

int32_t TLarderDatabaseLockManager::FindTable(const std::string& TableName) const {
    for (size_t I = 0; I < FTableLockManagers.size(); ++I)
        if (SameName(FTableLockManagers[I]->TableName(), TableName))
            return static_cast<int32_t>(I);
    return -1;
}

TLarderTableLockManager* TLarderDatabaseLockManager::AddTable(const std::string& TableName) {
    WriteLockLockFile();
    TLarderTableLockManager* Result = nullptr;
    try {
        ReadTableList();
        const int32_t Index = FindTable(TableName);
        if (Index >= 0) {
            Result = FTableLockManagers[static_cast<size_t>(Index)].get();
        } else {
            CheckTableLimit();
            FTableLockManagers.push_back(std::make_unique<TLarderTableLockManager>(
                *this, static_cast<int32_t>(FTableLockManagers.size() + 1), TableName));
            const uint32_t PreviousCount = FUpdateCount;
            try {
                WriteTableList();
            } catch (...) {
                // The file was not rewritten: nobody else knows this number.
                FTableLockManagers.pop_back();
                FUpdateCount = PreviousCount;
                throw;
            }
            Result = FTableLockManagers.back().get();
        }
    } catch (...) {
        try {
            WriteUnlockLockFile();
        } catch (const ELarderEngineError&) {
            // The first error is the one to report.
        }
        throw;
    }
    WriteUnlockLockFile();
    return Result;
}

void TLarderDatabaseLockManager::BuildTableList() {
    FTableLockManagers.clear();
    for (const std::string& Name : FFileSystem->TableNames(FSettings.Directory)) {
        if (FTableLockManagers.size() >= MaximumTables)
            break;
        FTableLockManagers.push_back(std::make_unique<TLarderTableLockManager>(
            *this, static_cast<int32_t>(FTableLockManagers.size() + 1), Name));
    }
}

void TLarderDatabaseLockManager::ReadTableList() {
    if (FReadOnly || FLockFile == nullptr)
        return;
    std::lock_guard Guard(FLockFile->Section());
    TLarderLockFileHeader Header{};
    if (FLockFile->ReadAt(0, &Header.UpdateCount, sizeof(Header.UpdateCount)) != sizeof(Header.UpdateCount))
        RaiseLockFileCorrupt();
    if (Header.UpdateCount == FUpdateCount)
        return;
    // A damaged file must neither crash nor make us allocate without bound:
    // the block has to fit the file and the largest possible list, and every
    // name has to end inside the block.
    if (FLockFile->ReadAt(4, &Header.ListLength, sizeof(Header.ListLength)) != sizeof(Header.ListLength))
        RaiseLockFileCorrupt();
    if (Header.ListLength < LockFileListLengthSize)
        RaiseLockFileCorrupt();
    const uint64_t ListBytes = Header.ListLength - LockFileListLengthSize;
    const uint64_t FileSize = FLockFile->GetSize();
    if (ListBytes > MaximumListBytes || ListBytes > FileSize - std::min<uint64_t>(FileSize, sizeof(Header)))
        RaiseLockFileCorrupt();
    SetLockFileBufferSize(static_cast<uint32_t>(ListBytes));
    if (ListBytes > 0 &&
        FLockFile->ReadAt(sizeof(Header), FLockFileBuffer.data(), static_cast<uint32_t>(ListBytes)) != ListBytes) {
        SetLockFileBufferSize(0);
        RaiseLockFileCorrupt();
    }

    std::vector<std::string> Names;
    size_t P = 0;
    bool Damaged = false;
    while (P < ListBytes) {
        const size_t Length = FLockFileBuffer[P];
        if (P + 1 + Length > ListBytes || Names.size() >= MaximumTables) {
            Damaged = true;
            break;
        }
        Names.emplace_back(reinterpret_cast<const char*>(FLockFileBuffer.data()) + P + 1, Length);
        P += 1 + Length;
    }
    SetLockFileBufferSize(0);
    if (Damaged)
        RaiseLockFileCorrupt();

    // Entries are only ever appended: the ones this manager knows keep their
    // numbers, new ones get theirs.
    for (size_t I = FTableLockManagers.size(); I < Names.size(); ++I)
        FTableLockManagers.push_back(
            std::make_unique<TLarderTableLockManager>(*this, static_cast<int32_t>(I + 1), std::move(Names[I])));
    FUpdateCount = Header.UpdateCount;
}

void TLarderDatabaseLockManager::WriteTableList() {
    if (FReadOnly || FLockFile == nullptr)
        return;
    std::lock_guard Guard(FLockFile->Section());
    const uint32_t NewCount = NextUpdateCount(FUpdateCount);
    std::string Entries;
    for (const auto& Table : FTableLockManagers) Table->Write(Entries);
    TLarderLockFileHeader Header{NewCount, static_cast<uint32_t>(LockFileListLengthSize + Entries.size())};
    SetLockFileBufferSize(static_cast<uint32_t>(sizeof(Header) + Entries.size()));
    std::memcpy(FLockFileBuffer.data(), &Header, sizeof(Header));
    if (!Entries.empty())
        std::memcpy(FLockFileBuffer.data() + sizeof(Header), Entries.data(), Entries.size());
    try {
        FLockFile->WriteAt(0, FLockFileBuffer.data(), static_cast<uint32_t>(FLockFileBuffer.size()));
        FLockFile->Flush();
    } catch (...) {
        SetLockFileBufferSize(0);
        throw;
    }
    SetLockFileBufferSize(0);
    FUpdateCount = NewCount;
}

void TLarderDatabaseLockManager::SetLockFileBufferSize(uint32_t Size) {
    if (Size == 0) {
        std::vector<uint8_t>().swap(FLockFileBuffer);
        return;
    }
    FLockFileBuffer.resize(Size);
}

// --- Locks in the lock file ---

void TLarderDatabaseLockManager::ReadLockLockFile() {
    if (!LockRandomSlot(FLockSlot, LockFileLockTimeout, Constants().FileLockByte - Constants().FileLockRange))
        Raise(errLockFileReadLock);
}

void TLarderDatabaseLockManager::ReadUnlockLockFile() {
    if (!UnlockSlot(FLockSlot, Constants().FileLockByte - Constants().FileLockRange))
        Raise(errLockFileReadUnlock);
}

void TLarderDatabaseLockManager::WriteLockLockFile() {
    if (!LockRange(LockFileLockTimeout, Constants().FileLockRange,
                   Constants().FileLockByte - Constants().FileLockRange))
        Raise(errLockFileWriteLock);
}

void TLarderDatabaseLockManager::WriteUnlockLockFile() {
    if (!UnlockRange(Constants().FileLockRange, Constants().FileLockByte - Constants().FileLockRange))
        Raise(errLockFileWriteUnlock);
}

void TLarderDatabaseLockManager::SetAllStates(TLarderLockState State, bool Value) {
    for (const auto& Table : FTableLockManagers) {
        if (Value)
            Table->Include(State);
        else
            Table->Exclude(State);
    }
}

void TLarderDatabaseLockManager::TransLockDatabase() {
    const TLarderLockConstants& C = Constants();
    if (!LockRange(FSettings.TransLockTimeout, C.TransLockRange, C.TransLockByte - C.TransLockRange))
        Raise(errTransLock);
    SetAllStates(lsTransLocked, true);
}

void TLarderDatabaseLockManager::TransUnlockDatabase() {
    const TLarderLockConstants& C = Constants();
    if (!UnlockRange(C.TransLockRange, C.TransLockByte - C.TransLockRange))
        Raise(errTransUnlock);
    SetAllStates(lsTransLocked, false);
}

void TLarderDatabaseLockManager::TransWriteLockDatabase() {
    const TLarderLockConstants& C = Constants();
    if (!LockRange(FSettings.WriteLockTimeout, C.TransWriteLockRange, C.WriteLockByte - C.TransWriteLockRange))
        Raise(errTransLock);
    SetAllStates(lsWriteLocked, true);
}

void TLarderDatabaseLockManager::TransWriteUnlockDatabase() {
    const TLarderLockConstants& C = Constants();
    if (!UnlockRange(C.TransWriteLockRange, C.WriteLockByte - C.TransWriteLockRange))
        Raise(errTransUnlock);
    SetAllStates(lsWriteLocked, false);
}

// --- Timed waits ---

bool TLarderDatabaseLockManager::LockRandomSlot(uint16_t& Slot, uint16_t Timeout, int64_t Base) {
    if (FReadOnly)
        return true;
    if (FLockFile == nullptr)
        return false;
    // A fresh slot at every attempt, so two readers that drew the same byte
    // part ways.
    return WaitFor(Timeout, [&] {
        Slot = NewSlot();
        return FLockFile->LockRegion(static_cast<uint64_t>(Base + Slot - 1), 1, true);
    });
}

bool TLarderDatabaseLockManager::UnlockSlot(uint16_t Slot, int64_t Base) {
    if (FReadOnly)
        return true;
    if (FLockFile == nullptr)
        return false;
    return FLockFile->LockRegion(static_cast<uint64_t>(Base + Slot - 1), 1, false);
}

bool TLarderDatabaseLockManager::LockRange(uint16_t Timeout, int64_t Length, int64_t Offset) {
    if (FReadOnly)
        return true;
    if (FLockFile == nullptr)
        return false;
    return WaitFor(Timeout, [&] {
        return FLockFile->LockRegion(static_cast<uint64_t>(Offset), static_cast<uint64_t>(Length), true);
    });
}

bool TLarderDatabaseLockManager::UnlockRange(int64_t Length, int64_t Offset) {
    if (FReadOnly)
        return true;
    if (FLockFile == nullptr)
        return false;
    return FLockFile->LockRegion(static_cast<uint64_t>(Offset), static_cast<uint64_t>(Length), false);
}

} // namespace larder
