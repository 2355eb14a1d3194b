// Stand-ins for the files under the lock managers: one table of held ranges
// per file that refuses every overlap (as the process-wide file object does
// for all sessions of a process), counting and logging every lock call.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/locks/lock_file_store.h"
#include "engine/locks/table_manager_locks.h"
#include "engine/managers/engine_manager.h"

namespace larder::test {

// Ranges carry no owner. Overlapping ranges are refused even to the session that holds them, and
// any store of the file can release them. Readers can therefore share a lock only by taking
// different bytes.
struct TFakeRanges {
    struct TRange {
        uint64_t First;
        uint64_t Length;
    };
    // Tests may add to this directly to play a foreign holder; that way no call is counted or
    // logged.
    std::vector<TRange> Held;
    int LockCalls = 0;
    int UnlockCalls = 0;
    // Refuse this many lock attempts before looking at the ranges.
    int RefuseNext = 0;
    // "L offset length" / "U offset length" / "L! ..." for a refusal; shared
    // between files when a test wants one sequence.
    std::vector<std::string>* Log = nullptr;
    // Put in front of each log entry, so that entries of several files can be told apart in a
    // shared log.
    std::string Name;
    // Called after every refused lock attempt.
    std::function<void()> OnRefuse;

    // Compares first and last bytes, both inclusive, so a range reaching the highest offset does
    // not wrap to 0. With 1000 to 1009 held, 1002 to 1006 overlaps and 1010 to 1014 does not.
    // Length must not be 0, as the last byte would then lie before the first.
    bool Overlaps(uint64_t First, uint64_t Length) const {
        for (const TRange& R : Held)
            if (First <= R.First + R.Length - 1 && R.First <= First + Length - 1)
                return true;
        return false;
    }
    // Looks for exactly this range; a held range that merely covers it does not count.
    bool IsHeld(uint64_t First, uint64_t Length) const {
        for (const TRange& R : Held)
            if (R.First == First && R.Length == Length)
                return true;
        return false;
    }
    void Note(const char* Kind, uint64_t First, uint64_t Length) {
        if (Log != nullptr)
            Log->push_back(Name + Kind + " " + std::to_string(First) + " " + std::to_string(Length));
    }
    bool Lock(uint64_t First, uint64_t Length) {
        ++LockCalls;
        // The order matters: a zero length is caught before Overlaps would subtract 1 from it.
        if (RefuseNext > 0 || Length == 0 || Overlaps(First, Length)) {
            // Counts down only for a forced refusal; one caused by an overlap or a zero length
            // finds it at 0 already.
            if (RefuseNext > 0)
                --RefuseNext;
            Note("L!", First, Length);
            // Runs after the refusal is logged and the search of Held is over, so a test can
            // release the blocking range here and let the next attempt succeed.
            if (OnRefuse)
                OnRefuse();
            return false;
        }
        Held.push_back({First, Length});
        Note("L", First, Length);
        return true;
    }
    bool Unlock(uint64_t First, uint64_t Length) {
        ++UnlockCalls;
        // The range must match the one that was locked, offset and length both. A part of a held
        // range cannot be released and is logged as "U!".
        for (size_t I = 0; I < Held.size(); ++I)
            if (Held[I].First == First && Held[I].Length == Length) {
                // Returns right after the erase, so the shifted positions do not disturb the loop.
                Held.erase(Held.begin() + static_cast<std::ptrdiff_t>(I));
                Note("U", First, Length);
                return true;
            }
        Note("U!", First, Length);
        return false;
    }
    bool Region(uint64_t First, uint64_t Length, bool LockIt) {
        return LockIt ? Lock(First, Length) : Unlock(First, Length);
    }
    // Refused attempts are included, so 0 means that the file's locks were not touched at all.
    int Calls() const { return LockCalls + UnlockCalls; }
};

// One lock file: its bytes and its locks, shared by every manager that opens it.
struct TFakeFile {
    std::vector<uint8_t> Bytes;
    TFakeRanges Ranges;
    // Belongs to the file and not to a store, so managers on the same file meet at one mutex.
    // Being recursive, it lets the thread that holds it enter again.
    std::recursive_mutex Section;
    bool MarkedReadOnly = false;
    bool FailWrites = false;
    int Reads = 0;
    int Writes = 0;
    int Flushes = 0;

    // The file must have at least Position + 4 bytes. The word is in the byte order of the
    // machine.
    uint32_t Word(size_t Position) const {
        uint32_t Value = 0;
        std::memcpy(&Value, Bytes.data() + Position, 4);
        return Value;
    }
    void SetWord(size_t Position, uint32_t Value) {
        // Grows the file when needed and does not shorten it, so the bytes behind the word are
        // kept.
        if (Bytes.size() < Position + 4)
            Bytes.resize(Position + 4);
        std::memcpy(Bytes.data() + Position, &Value, 4);
    }
};

class TFakeStore : public TLarderLockFileStore {
public:
    explicit TFakeStore(std::shared_ptr<TFakeFile> File) : FFile(std::move(File)) {}
    bool LockRegion(uint64_t Offset, uint64_t LockLength, bool LockIt) override {
        return FFile->Ranges.Region(Offset, LockLength, LockIt);
    }
    uint64_t GetSize() override { return FFile->Bytes.size(); }
    uint32_t ReadAt(uint64_t Position, void* Buffer, uint32_t NumBytes) override {
        // Counted before the check of the position, so a read past the end is a read too.
        ++FFile->Reads;
        if (Position >= FFile->Bytes.size())
            return 0;
        // A read across the end gives what is there: 10 bytes asked at position 8 of a 12-byte
        // file give 4. The check above keeps the subtraction from going below 0.
        const auto Count = static_cast<uint32_t>(std::min<uint64_t>(NumBytes, FFile->Bytes.size() - Position));
        std::memcpy(Buffer, FFile->Bytes.data() + Position, Count);
        return Count;
    }
    void WriteAt(uint64_t Position, const void* Buffer, uint32_t NumBytes) override {
        // Raised before the count and the bytes change, so a failed write leaves the file exactly
        // as it was.
        if (FFile->FailWrites)
            RaiseError(errWriteError, {.TableName = "larder.lck"});
        ++FFile->Writes;
        // A shorter write leaves the old tail in place; nothing here cuts the file.
        if (FFile->Bytes.size() < Position + NumBytes)
            FFile->Bytes.resize(Position + NumBytes);
        std::memcpy(FFile->Bytes.data() + Position, Buffer, NumBytes);
    }
    void Flush() override { ++FFile->Flushes; }
    std::recursive_mutex& Section() override { return FFile->Section; }
    bool ReadOnly() const override { return FFile->MarkedReadOnly; }

private:
    std::shared_ptr<TFakeFile> FFile;
};

// A directory: its lock files and its tables.
struct TFakeDirectory {
    std::map<std::string, std::shared_ptr<TFakeFile>> Files;
    std::vector<std::string> Tables;
    bool RefuseCreate = false;
    bool RefuseOpen = false;
    int Creates = 0;
};

class TFakeFileSystem : public TLarderLockFileSystem {
public:
    explicit TFakeFileSystem(std::shared_ptr<TFakeDirectory> Directory) : FDirectory(std::move(Directory)) {}
    bool Exists(const std::string& FileName) override { return FDirectory->Files.contains(FileName); }
    bool CreateIfAbsent(const std::string& FileName) override {
        // Comes before the check for an existing file, so the refusal is raised in either case.
        if (FDirectory->RefuseCreate)
            RaiseError(errAccessDenied, {.TableName = FileName});
        if (FDirectory->Files.contains(FileName))
            return false;
        // Counts files really made, not attempts. The new file is empty; filling it is up to the
        // caller.
        ++FDirectory->Creates;
        FDirectory->Files[FileName] = std::make_shared<TFakeFile>();
        return true;
    }
    // Gives null both for a refused and for a missing file. Two opens give separate stores on the
    // same file object, which is how two managers come to share bytes and locks.
    std::unique_ptr<TLarderLockFileStore> Open(const std::string& FileName) override {
        if (FDirectory->RefuseOpen)
            return nullptr;
        auto It = FDirectory->Files.find(FileName);
        if (It == FDirectory->Files.end())
            return nullptr;
        return std::make_unique<TFakeStore>(It->second);
    }
    // Ignores the directory asked for and gives the names in the order the test set them.
    std::vector<std::string> TableNames(const std::string&) override { return FDirectory->Tables; }

private:
    std::shared_ptr<TFakeDirectory> FDirectory;
};

inline constexpr const char* FakeDirectoryName = "/db/";
// Must stay the directory name above plus the file name, because tests look the file up under this
// key.
inline constexpr const char* FakeLockFileName = "/db/larder.lck";

// A table manager's side of the locks: its data file's ranges, its session's
// settings and a table whose data header stamp a test can change.
class TFakeTableHost : public TLarderTableLockHost {
public:
    // Keeps a reference, so the ranges must outlive the host.
    explicit TFakeTableHost(TFakeRanges& DataRanges) : FDataRanges(DataRanges) {}

    bool LockDataRegion(uint64_t Offset, uint64_t LockLength, bool LockIt) override {
        return FDataRanges.Region(Offset, LockLength, LockIt);
    }
    bool InTransaction() const override { return FInTransaction; }
    bool StrictChangeDetection() const override { return FStrict; }
    uint8_t LockRetryCount() const override { return FRetries; }
    // No pause between attempts, so tests that use up the retries stay fast.
    uint16_t LockWaitTime() const override { return 0; }
    std::string ProperTableName() const override { return "Shades"; }
    std::string ProperDatabaseName() const override { return "/db"; }

    bool DataHeaderChanged() override {
        ++HeaderReads;
        Events.push_back("header");
        const bool Changed = FileStamp != HeldStamp;
        // Takes over the stamp at once, so a change is reported a single time. With FileStamp 2
        // and HeldStamp 1 the first call gives true and the next one false.
        HeldStamp = FileStamp;
        return Changed;
    }
    void FreeDataBuffers() override { Events.push_back("data"); }
    void RefreshIndexFile() override { Events.push_back("index"); }
    bool HasOpenBlobFile() override { return HasBlob; }
    void RefreshBlobFile() override { Events.push_back("blob"); }

    bool FInTransaction = false;
    bool FStrict = false;
    uint8_t FRetries = 15;
    int32_t FileStamp = 1;
    int32_t HeldStamp = 1;
    bool HasBlob = true;
    int HeaderReads = 0;
    // One list for header reads and refreshes, so a test can check their order as well as their
    // number.
    std::vector<std::string> Events;

private:
    TFakeRanges& FDataRanges;
};

} // namespace larder::test
