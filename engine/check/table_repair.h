// Maintenance beyond what the engine does on its own: putting a damaged
// table right. The table is taken exclusively and copied beside itself
// ("*.bak", kept until the repair succeeds); then the header counters are
// set from the file sizes, the deleted-record and free-block chains rebuilt,
// dangling BLOB references set to null and orphan blocks freed, and every
// index rebuilt from the data file. Records whose bytes are intact are kept.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/check/table_check.h"
#include "engine/managers/table_creation.h"

namespace larder {

class TLarderSessionManager;

struct TLarderRepairOptions {
    // Report what would be done, change nothing.
    bool DryRun = false;
    // The index definitions when the index file is lost or unreadable.
    const TLarderTableDesign* Schema = nullptr;
    // Work done and work in all, for a progress display.
    std::function<void(int64_t, int64_t)> Progress;
};

struct TLarderRepairReport {
    std::vector<std::string> Actions;    // what was (or would be) changed
    std::vector<std::string> Duplicates; // keys shared under a unique index
    bool Changed = false;                // anything written
    bool BackupKept = false;             // the *.bak files are still there
    tool::TTableCheckResult Verdict;     // the checker, afterwards
};

class TLarderTableRepairer {
public:
    TLarderTableRepairer(TLarderSessionManager& Session, const std::string& Directory, const std::string& TableName);

    // Raises tool::ETableUnreadable when the table cannot be repaired (in
    // use, no data file, broken field definitions, encrypted) and the
    // engine's errors when writing fails.
    TLarderRepairReport Repair(const TLarderRepairOptions& Options);

private:
    TLarderSessionManager& FSession;
    std::string FDirectory;
    std::string FTableName;
};

// The suffix of the copies made before a repair.
inline constexpr const char* RepairBackupSuffix = ".bak";

} // namespace larder
