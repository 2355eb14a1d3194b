// The checker as programs use it: the lock file and one table of an open
// database, examined under the table's read lock so that a writer in another
// process never shows half a change as a problem.
#pragma once

#include <string>

#include "engine/check/table_check.h"

namespace larder {

class TLarderSessionManager;

class TLarderTableVerifier {
public:
    // The session opens (or shares) the database of Directory while it checks.
    TLarderTableVerifier(TLarderSessionManager& Session, const std::string& Directory, const std::string& TableName);

    // The lock file's problems first, then the table's. Raises
    // tool::ETableUnreadable when the table cannot be examined at all.
    tool::TTableCheckResult Verify();

private:
    TLarderSessionManager& FSession;
    std::string FDirectory;
    std::string FTableName;
};

} // namespace larder
