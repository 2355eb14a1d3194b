// One session's work on a database through the database manager, driven by
// text commands, so that a test runs the same steps in its own process and in
// helper processes. Each command answers one line: "ok ..." or "err CODE".
//
// Changes are made at the lowest layer there is: a counter of the data
// header (LastAutoIncID) is set through the table manager and written by its
// flush, under the table write lock outside a transaction, as a record
// change would be.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/locks/database_lock_manager.h"
#include "engine/locks/table_lock_manager.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/managers/table_creation.h"
#include "engine/managers/table_manager.h"
#include "engine/types/field_types.h"

namespace larder::test {

// A small table: a name and a quantity.
inline TLarderTableDesign SmallTableDesign() {
    TLarderTableDesign Design;
    Design.Fields.push_back(MakeFieldDesign("Name", dtString, stNone, 20));
    Design.Fields.push_back(MakeFieldDesign("Qty", dtInteger));
    return Design;
}

inline void EnsureEngine() {
    if (!Engine().FInitialized)
        Engine().Initialize();
}

class TDatabaseDriver {
public:
    TDatabaseDriver() {
        EnsureEngine();
        FSession = Engine().StartSession();
    }
    ~TDatabaseDriver() { Engine().CloseSession(FSession); }
    TDatabaseDriver(const TDatabaseDriver&) = delete;
    TDatabaseDriver& operator=(const TDatabaseDriver&) = delete;

    std::string Execute(const std::string& Line) {
        std::istringstream In(Line);
        std::string Command;
        In >> Command;
        std::vector<std::string> A;
        for (std::string Word; In >> Word;) A.push_back(Word);
        try {
            return "ok" + Run(Command, A);
        } catch (const ELarderEngineError& E) {
            return "err " + std::to_string(E.ErrorCode);
        } catch (const std::exception& E) {
            return std::string("err exception ") + E.what();
        }
    }

    TLarderSessionManager& Session() const { return *FSession; }
    TLarderDatabaseManager* Database() const { return FDatabase; }
    TLarderTableManager* Table(const std::string& Name) const {
        auto It = FTables.find(Name);
        return It == FTables.end() ? nullptr : It->second;
    }

private:
    std::string Run(const std::string& Command, const std::vector<std::string>& A) {
        auto Arg = [&](size_t I) -> const std::string& {
            static const std::string None;
            return I < A.size() ? A[I] : None;
        };
        if (Command == "timeouts") {
            // Read, write and transaction lock time-outs in seconds, for the
            // database opened next.
            Engine().FReadLockTimeout = static_cast<uint16_t>(std::stoi(Arg(0)));
            Engine().FWriteLockTimeout = static_cast<uint16_t>(std::stoi(Arg(1)));
            Engine().FTransLockTimeout = static_cast<uint16_t>(std::stoi(Arg(2)));
            return "";
        }
        if (Command == "open") {
            // open NAME DIRECTORY
            FDatabase = FSession->OpenDatabase(Arg(0), Arg(1));
            return FDatabase->ReadOnly() ? " readonly" : "";
        }
        if (Command == "password") {
            FSession->AddPassword(Arg(0));
            return "";
        }
        if (Command == "create") {
            FDatabase->CheckNotReadOnly(Arg(0));
            CreateTable(*FDatabase, Arg(0), SmallTableDesign());
            return "";
        }
        if (Command == "table") {
            FTables[Arg(0)] = FDatabase->OpenTable(Arg(0), Arg(0));
            return "";
        }
        if (Command == "close") {
            FDatabase->CloseTable(Need(Arg(0)));
            FTables.erase(Arg(0));
            return "";
        }
        if (Command == "start") {
            std::vector<std::string> Tables(A.begin(), A.end());
            FDatabase->StartTransaction(false, Tables);
            return FDatabase->InTransaction() ? "" : " none";
        }
        if (Command == "commit") {
            // commit [keep]: without releasing the locks
            FDatabase->CommitTransaction(false, Arg(0) != "keep");
            return "";
        }
        if (Command == "rollback") {
            FDatabase->RollbackTransaction();
            return "";
        }
        if (Command == "read") {
            Need(Arg(0))->ReadLockTable();
            return "";
        }
        if (Command == "unread") {
            Need(Arg(0))->ReadUnlockTable();
            return "";
        }
        if (Command == "write") {
            Need(Arg(0))->WriteLockTable();
            return "";
        }
        if (Command == "unwrite") {
            Need(Arg(0))->WriteUnlockTable();
            return "";
        }
        if (Command == "get") {
            // The counter as the table's last change left it: under the read
            // lock, which detects changes of others.
            TLarderTableManager* T = Need(Arg(0));
            T->ReadLockTable();
            const int32_t Value = T->GetLastAutoIncID();
            T->ReadUnlockTable();
            return " " + std::to_string(Value);
        }
        if (Command == "set") {
            // A change as a cursor makes it: under the table write lock (a
            // transaction's locks stand in for it), then flushed.
            TLarderTableManager* T = Need(Arg(0));
            const bool Lock = !T->InTransaction();
            if (Lock)
                T->WriteLockTable();
            try {
                T->SetLastAutoIncID(std::stoi(Arg(1)));
                T->FlushBuffers();
            } catch (...) {
                if (Lock)
                    T->WriteUnlockTable();
                throw;
            }
            if (Lock)
                T->WriteUnlockTable();
            return "";
        }
        if (Command == "id") {
            TLarderTableLockManager* L = Need(Arg(0))->TableLockManager();
            return " " + std::to_string(L != nullptr ? L->TableID() : 0);
        }
        if (Command == "transbyte") {
            // Whether the table's transaction byte is free: taken and given
            // back at once (errTransLock when someone holds it).
            TLarderTableLockManager* L = Need(Arg(0))->TableLockManager();
            if (L == nullptr)
                return " none";
            if (L->TransLock())
                L->TransUnlock();
            return "";
        }
        if (Command == "quit")
            return "";
        throw std::runtime_error("unknown command " + Command);
    }

    TLarderTableManager* Need(const std::string& Name) const {
        TLarderTableManager* T = Table(Name);
        if (T == nullptr)
            throw std::runtime_error("table not open: " + Name);
        return T;
    }

    TLarderSessionManager* FSession = nullptr;
    TLarderDatabaseManager* FDatabase = nullptr;
    std::map<std::string, TLarderTableManager*> FTables;
};

} // namespace larder::test
