// Taking the table read lock around the checker.
#include "engine/check/table_verifier.h"

#include <optional>

#include "engine/check/database_use.h"
#include "engine/check/lock_file_check.h"
#include "engine/check/table_files.h"
#include "engine/errors/engine_error.h"
#include "engine/locks/database_lock_manager.h"
#include "engine/locks/table_lock_manager.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"

namespace larder {

namespace {

// Gives back a read lock this verifier took.
class TReadLockGuard {
public:
    explicit TReadLockGuard(TLarderTableLockManager* Lock) : FLock(Lock) {
        FTook = FLock != nullptr && FLock->ReadLock();
    }
    ~TReadLockGuard() {
        if (FTook) {
            try {
                FLock->ReadUnlock();
            } catch (...) {}
        }
    }
    TReadLockGuard(const TReadLockGuard&) = delete;
    TReadLockGuard& operator=(const TReadLockGuard&) = delete;

private:
    TLarderTableLockManager* FLock;
    bool FTook = false;
};

} // namespace

TLarderTableVerifier::TLarderTableVerifier(TLarderSessionManager& Session, const std::string& Directory,
                                           const std::string& TableName)
    : FSession(Session),
      FDirectory(Directory),
      FTableName(TableName) {}

tool::TTableCheckResult TLarderTableVerifier::Verify() {
    std::string Directory = FDirectory;
    if (!Directory.empty() && Directory.back() != '/')
        Directory += '/';
    // Every open of any table reads the lock file first: a damaged one makes
    // the table unusable however sound its own files are.
    const std::vector<std::string> LockProblems = tool::CheckLockFile(Directory + Engine().FLockFileName);
    tool::TTableCheckResult Result;
    {
        // Without a sound lock file there is no lock to take: the files are
        // checked all the same.
        std::optional<TLarderDatabaseUse> Database;
        TLarderTableLockManager* TableLock = nullptr;
        if (LockProblems.empty()) {
            Database.emplace(FSession, FDirectory);
            if (Database->Get() != nullptr && Database->Get()->LockManager() != nullptr)
                TableLock = Database->Get()->RegisterTable(FTableName);
        }
        TReadLockGuard Guard(TableLock);
        tool::TTableFiles Files(Directory, FTableName, FSession);
        Result = tool::CheckTable(Files);
    }
    Result.Problems.insert(Result.Problems.begin(), LockProblems.begin(), LockProblems.end());
    Result.ProblemCount += LockProblems.size();
    if (Result.Problems.size() > tool::MaxListedProblems)
        Result.Problems.resize(tool::MaxListedProblems);
    return Result;
}

} // namespace larder
