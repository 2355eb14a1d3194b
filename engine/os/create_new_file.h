// Creating a file only when no file of that name exists, as one atomic step
// that other processes see: of several processes racing to create the same
// name, exactly one succeeds, and an existing file is never emptied. A
// symbolic link of that name counts as existing and is never followed.
#pragma once

#include <string>

namespace larder::os {

// Creates an empty file. False when the name exists already (error number
// EEXIST) or the file cannot be created; the error number is recorded.
bool CreateNewFile(const std::string& Name);

} // namespace larder::os
