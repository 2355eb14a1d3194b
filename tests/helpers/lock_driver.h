// One session's locks on a real database directory, driven by text commands,
// so that a test can run the same steps in this process and in helper
// processes. Each command answers one line: "ok ..." or "err CODE ...".
// While a lock attempt waits, the first refusal is announced with a line
// "refused", so the other side knows the wait has begun.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/files/engine_file.h"
#include "engine/locks/database_lock_manager.h"
#include "engine/locks/engine_lock_file.h"
#include "engine/locks/table_lock_manager.h"
#include "engine/locks/table_manager_locks.h"
#include "engine/managers/engine_manager.h"

namespace larder::test {

// Stamps are the first field of the 512-byte data header.
inline constexpr uint32_t DriverHeaderSize = 512;

// Execute splits a line into words, Run carries the command out, and the answer reports what the
// engine's lock managers did. The real lock code runs here; only its surroundings are replaced:
// THost stands below the table locks, and the announcing file system below the database lock
// manager. The command "open" comes first, since the database and table commands work on what it
// creates, and "table" comes before any command that locks in that table. Hosts and stores keep a
// reference to the driver, so it must stay at one address.
class TLockDriver {
public:
    using TSay = std::function<void(const std::string&)>;

    // Without Say, refusals are still counted as attempts but not announced.
    explicit TLockDriver(TSay Say = nullptr) : FSay(std::move(Say)) {}

    // The line "record Parts 5" becomes the command "record" with A = {"Parts", "5"}. Exceptions
    // from Run turn into an answer, so the session goes on after a failed command; a missing
    // argument, for instance, makes A.at throw and answers "err exception ...".
    std::string Execute(const std::string& Line) {
        std::istringstream In(Line);
        std::string Command;
        In >> Command;
        std::vector<std::string> A;
        for (std::string Word; In >> Word;) A.push_back(Word);
        // Both are reset for each command, so "refused" is said at most once per command and
        // attempts= covers this command alone.
        FRefusalAnnounced = false;
        FAttempts = 0;
        try {
            return "ok" + Run(Command, A);
        } catch (const ELarderEngineError& E) {
            return "err " + std::to_string(E.ErrorCode) + " attempts=" + std::to_string(FAttempts);
        } catch (const std::exception& E) {
            return std::string("err exception ") + E.what();
        }
    }

    // Null until "open" has succeeded in creating the manager.
    TLarderDatabaseLockManager* Database() const { return FDatabase.get(); }

private:
    // The stand-in of a table manager: its data file, the session's settings
    // and change detection by the data header's stamp.
    class THost : public TLarderTableLockHost {
    public:
        THost(TLockDriver& Driver, std::string Name) : FDriver(Driver), FName(std::move(Name)) {}
        bool LockDataRegion(uint64_t Offset, uint64_t LockLength, bool LockIt) override {
            // Only tries to lock are counted, so with retries the figure shows how often the data
            // file was asked; unlocking leaves it alone.
            if (LockIt)
                ++FDriver.FAttempts;
            const bool Done = DataFile->LockRegion(Offset, LockLength, LockIt);
            if (!Done && LockIt)
                FDriver.AnnounceRefusal();
            return Done;
        }
        bool InTransaction() const override { return FDriver.FInTransaction; }
        bool StrictChangeDetection() const override { return false; }
        uint8_t LockRetryCount() const override { return FDriver.FRetries; }
        uint16_t LockWaitTime() const override { return FDriver.FWait; }
        std::string ProperTableName() const override { return FName; }
        std::string ProperDatabaseName() const override { return FDriver.FDirectory; }
        // Keeps the stamp it has just read, so one change is reported once: with 4 remembered and
        // 5 in the file the first call returns true, the next one false.
        bool DataHeaderChanged() override {
            ++HeaderReads;
            const int32_t Before = Stamp;
            ReadStamp();
            return Stamp != Before;
        }
        // The host has no buffers to free; the count lets a test see, as drops=, how often the
        // lock code asked for it.
        void FreeDataBuffers() override { ++Drops; }
        void RefreshIndexFile() override {}
        bool HasOpenBlobFile() override { return false; }
        void RefreshBlobFile() override {}

        void ReadStamp() {
            uint8_t Header[DriverHeaderSize] = {};
            // Seek and Read stay under one guard because the read depends on the position the seek
            // has set.
            TLarderFileSectionGuard Guard(*DataFile);
            DataFile->Seek(0);
            DataFile->Read(Header, DriverHeaderSize, true);
            std::memcpy(&Stamp, Header, sizeof(Stamp));
        }

        std::unique_ptr<TLarderEngineFile> DataFile;
        // The stamp last seen by this session, against which DataHeaderChanged compares.
        int32_t Stamp = 0;
        int HeaderReads = 0;
        int Drops = 0;

    private:
        TLockDriver& FDriver;
        std::string FName;
    };

    // Locks is built on a reference to *Host, so Host is declared first and is destroyed last.
    // Both live on the heap, which keeps that reference valid when the struct is moved into
    // FTables.
    struct TTable {
        std::unique_ptr<THost> Host;
        std::unique_ptr<TLarderTableManagerLocks> Locks;
    };

    // Announces the first refusal of a waiting lock on the lock file.
    class TAnnouncingStore : public TLarderLockFileStore {
    public:
        TAnnouncingStore(TLockDriver& Driver, std::unique_ptr<TLarderLockFileStore> Inner)
            : FDriver(Driver),
              FInner(std::move(Inner)) {}
        bool LockRegion(uint64_t Offset, uint64_t LockLength, bool LockIt) override {
            // Counts locks and unlocks alike, refused ones included, unlike FAttempts, which
            // counts tries to lock the data file.
            ++FDriver.FLockFileCalls;
            const bool Done = FInner->LockRegion(Offset, LockLength, LockIt);
            if (!Done && LockIt)
                FDriver.AnnounceRefusal();
            return Done;
        }
        uint64_t GetSize() override { return FInner->GetSize(); }
        uint32_t ReadAt(uint64_t P, void* B, uint32_t N) override { return FInner->ReadAt(P, B, N); }
        void WriteAt(uint64_t P, const void* B, uint32_t N) override { FInner->WriteAt(P, B, N); }
        void Flush() override { FInner->Flush(); }
        std::recursive_mutex& Section() override { return FInner->Section(); }
        bool ReadOnly() const override { return FInner->ReadOnly(); }

    private:
        TLockDriver& FDriver;
        std::unique_ptr<TLarderLockFileStore> FInner;
    };

    // Wraps each store it opens in a TAnnouncingStore, so waits on the lock file are announced as
    // those on the data file are.
    class TAnnouncingFileSystem : public TLarderEngineLockFileSystem {
    public:
        TAnnouncingFileSystem(TLockDriver& Driver, bool InMemory)
            : TLarderEngineLockFileSystem(Engine(), InMemory),
              FDriver(Driver) {}
        std::unique_ptr<TLarderLockFileStore> Open(const std::string& FileName) override {
            auto Inner = TLarderEngineLockFileSystem::Open(FileName);
            // A null store is passed on as it is, so the caller sees the same result as from the
            // base class and no wrapper is left around nothing.
            if (Inner == nullptr)
                return nullptr;
            return std::make_unique<TAnnouncingStore>(FDriver, std::move(Inner));
        }

    private:
        TLockDriver& FDriver;
    };

    // Retries call this again for every refusal; the flag lets only the first one through until
    // Execute clears it.
    void AnnounceRefusal() {
        if (!FRefusalAnnounced && FSay) {
            FRefusalAnnounced = true;
            FSay("refused");
        }
    }

    // Throws for an unknown name where operator[] would add an entry with null Host and Locks.
    TTable& Table(const std::string& Name) {
        auto It = FTables.find(Name);
        if (It == FTables.end())
            throw std::runtime_error("table not open: " + Name);
        return It->second;
    }
    static std::string Flag(bool Value) { return Value ? "1" : "0"; }

    // Returns the text that follows "ok", so a non-empty result starts with a space.
    std::string Run(const std::string& Command, const std::vector<std::string>& A) {
        if (Command == "open") {
            FDirectory = A.at(0);
            const bool InMemory = A.size() > 1 && A[1] == "memory";
            FInMemory = InMemory;
            auto Settings = TLarderDatabaseLockSettings::FromEngine(Engine(), FDirectory + "/", FDirectory, InMemory);
            // All three timeouts come from FTimeout, so a "timeout" command sent before "open"
            // takes effect here.
            Settings.ReadLockTimeout = Settings.WriteLockTimeout = Settings.TransLockTimeout = FTimeout;
            FDatabase = std::make_unique<TLarderDatabaseLockManager>(
                std::move(Settings), std::make_unique<TAnnouncingFileSystem>(*this, InMemory));
            FDatabase->Open();
            return " readonly=" + Flag(FDatabase->ReadOnly()) + Names();
        }
        if (Command == "timeout") {
            FTimeout = static_cast<uint16_t>(std::stoi(A.at(0)));
            // Before "open" the value is only stored; afterwards it is also handed to the running
            // manager.
            if (FDatabase != nullptr)
                FDatabase->SetTimeouts(FTimeout, FTimeout, FTimeout);
            return "";
        }
        if (Command == "retries") {
            // Kept in 8 bits, so the range is 0 to 255 and 300 would become 44. The host reads it
            // on each call, so tables already open see the new value too.
            FRetries = static_cast<uint8_t>(std::stoi(A.at(0)));
            return "";
        }
        if (Command == "wait") {
            FWait = static_cast<uint16_t>(std::stoi(A.at(0)));
            return "";
        }
        if (Command == "intransaction") {
            FInTransaction = A.at(0) == "1";
            return "";
        }
        if (Command == "list")
            return Names();
        // Registers the name with the database only; unlike "table" it opens no data file and
        // makes no FTables entry.
        if (Command == "add")
            return " id=" + std::to_string(FDatabase->AddTable(A.at(0))->TableID());
        if (Command == "table") {
            TTable T;
            T.Host = std::make_unique<THost>(*this, A.at(0));
            T.Host->DataFile = std::make_unique<TLarderEngineFile>(Engine());
            T.Host->DataFile->SetFileName(FDirectory + "/" + A.at(0) + ".dat");
            T.Host->DataFile->SetInMemory(FInMemory);
            T.Host->DataFile->OpenFile();
            // Gives the first DataHeaderChanged the stamp of the file as opened; against the
            // initial 0, any other stamp would look like a change.
            T.Host->ReadStamp();
            T.Locks = std::make_unique<TLarderTableManagerLocks>(*T.Host, FDatabase->Constants());
            TLarderTableLockManager* Manager = FDatabase->AddTable(A.at(0));
            T.Locks->SetTableLockManager(Manager);
            // Stored last, so an exception in an earlier step leaves no half-built table behind.
            FTables[A.at(0)] = std::move(T);
            return " id=" + std::to_string(Manager->TableID());
        }
        if (Command == "read") {
            const bool Changed = Table(A.at(0)).Locks->ReadLockTable();
            return " changed=" + Flag(Changed) + Counters(A.at(0));
        }
        if (Command == "readunlock") {
            Table(A.at(0)).Locks->ReadUnlockTable();
            return "";
        }
        if (Command == "write") {
            const bool Changed = Table(A.at(0)).Locks->WriteLockTable();
            return " changed=" + Flag(Changed) + Counters(A.at(0));
        }
        if (Command == "writeunlock") {
            Table(A.at(0)).Locks->WriteUnlockTable();
            return "";
        }
        if (Command == "record") {
            const bool Changed = Table(A.at(0)).Locks->LockRecord(std::stoi(A.at(1)));
            return " changed=" + Flag(Changed) + " attempts=" + std::to_string(FAttempts);
        }
        if (Command == "unrecord") {
            Table(A.at(0)).Locks->UnlockRecord(std::stoi(A.at(1)));
            return "";
        }
        if (Command == "locktable") {
            const bool Changed = Table(A.at(0)).Locks->LockTable();
            return " changed=" + Flag(Changed) + " attempts=" + std::to_string(FAttempts);
        }
        if (Command == "unlocktable") {
            Table(A.at(0)).Locks->UnlockTable();
            return "";
        }
        if (Command == "sem")
            return " " + Flag(Table(A.at(0)).Locks->LockSemaphore(std::stoi(A.at(1))));
        if (Command == "unsem")
            return " " + Flag(Table(A.at(0)).Locks->UnlockSemaphore(std::stoi(A.at(1))));
        if (Command == "unlockall") {
            Table(A.at(0)).Locks->UnlockAll(A.size() > 1 && A[1] == "transaction");
            return "";
        }
        if (Command == "translock") {
            FDatabase->TransLockDatabase();
            return "";
        }
        if (Command == "transunlock") {
            FDatabase->TransUnlockDatabase();
            return "";
        }
        if (Command == "commitlock") {
            FDatabase->TransWriteLockDatabase();
            return "";
        }
        if (Command == "commitunlock") {
            FDatabase->TransWriteUnlockDatabase();
            return "";
        }
        if (Command == "bump") {
            // A change as a writer makes it: under the table write lock, a new
            // stamp in the data header.
            TTable& T = Table(A.at(0));
            // Taken before the stamp is read, so that no other writer raises it between the read
            // and the write.
            T.Locks->WriteLockTable();
            int32_t Stamp = 0;
            {
                TLarderFileSectionGuard Guard(*T.Host->DataFile);
                uint8_t Header[DriverHeaderSize] = {};
                T.Host->DataFile->Seek(0);
                T.Host->DataFile->Read(Header, DriverHeaderSize, true);
                std::memcpy(&Stamp, Header, sizeof(Stamp));
                ++Stamp;
                // Replaces the first four bytes alone; the other 508 go back as they were read. A
                // stamp of 7 is written as 8.
                std::memcpy(Header, &Stamp, sizeof(Stamp));
                T.Host->DataFile->Seek(0);
                T.Host->DataFile->Write(Header, DriverHeaderSize);
            }
            // The session remembers its own stamp, so its next DataHeaderChanged does not report
            // this change as someone else's.
            T.Host->Stamp = Stamp;
            T.Locks->WriteUnlockTable();
            return " stamp=" + std::to_string(Stamp);
        }
        // A running total since the driver was made; a test takes the difference of two answers to
        // measure the commands between them.
        if (Command == "calls")
            return " " + std::to_string(FLockFileCalls);
        throw std::runtime_error("unknown command " + Command);
    }

    // Gives, for example, " count=2 tables=Parts:1,Orders:2,"; each entry ends with a comma, the
    // last one too.
    std::string Names() const {
        std::string Result = " count=" + std::to_string(FDatabase->UpdateCount()) + " tables=";
        for (const auto& T : FDatabase->TableLockManagers())
            Result += T->TableName() + ":" + std::to_string(T->TableID()) + ",";
        return Result;
    }
    // Both figures run on from the moment the table was opened and are not reset per command.
    std::string Counters(const std::string& Name) {
        TTable& T = Table(Name);
        return " reads=" + std::to_string(T.Host->HeaderReads) + " drops=" + std::to_string(T.Host->Drops);
    }

    TSay FSay;
    std::unique_ptr<TLarderDatabaseLockManager> FDatabase;
    // Declared after FDatabase and therefore destroyed before it, as the tables' locks use lock
    // managers obtained from it.
    std::map<std::string, TTable> FTables;
    std::string FDirectory;
    bool FInMemory = false;
    uint16_t FTimeout = 90;
    uint8_t FRetries = 15;
    uint16_t FWait = 1;
    bool FInTransaction = false;
    bool FRefusalAnnounced = false;
    int FAttempts = 0;
    int FLockFileCalls = 0;
};

} // namespace larder::test
