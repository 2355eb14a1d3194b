// The invariants of a database's lock file, read straight from the file
// (never written): its header and the table list that every process of the
// database reads before it opens a table.
#pragma once

#include <string>
#include <vector>

namespace larder::tool {

// One line per problem; none for a sound file, a missing one or one shorter
// than its header (the next open fills those afresh).
std::vector<std::string> CheckLockFile(const std::string& FileName);

} // namespace larder::tool
