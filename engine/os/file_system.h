// Names, directories and attributes of files, for the layers above the
// platform. Failures record the system's error number (os_error.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace larder::os {

struct TFileAttributes {
    bool IsDirectory = false;
    // No write permission bit at all. Decided from the mode, never from
    // whether an open for writing succeeds (root may write anyway).
    bool ReadOnly = false;
};

// The name of an existing file: the name itself, or, when it does not exist,
// an existing one that differs only in letter case (a database copied from a
// case-insensitive file system). Unchanged when neither exists.
std::string ResolveFileName(const std::string& Name);
// Attributes of the file (name resolved as above); false when it does not exist.
bool GetFileAttributes(const std::string& Name, TFileAttributes& Attributes);
bool FileExists(const std::string& Name);
// Renames without replacing an existing file. A file that another open holds
// is refused as a sharing violation, as is deleting it.
bool RenameFile(const std::string& OldName, const std::string& NewName);
bool DeleteFile(const std::string& Name);
// The plain files of a directory whose names match the mask (* and ?, without
// regard to case; "*.*" matches every name). Names only, sorted.
bool ListDirectory(const std::string& Directory, const std::string& Mask, std::vector<std::string>& Names);
// Case-insensitive match of a file-name mask.
bool MatchesMask(const std::string& Name, const std::string& Mask);
// The longest name of one directory entry, in bytes.
std::size_t MaxFileNameLength();
// $TMPDIR, else /tmp, with a trailing '/'.
std::string TempDirectory();
// The process's current directory (no trailing '/').
std::string CurrentDirectory();
// The calling thread's number.
uint32_t CurrentThreadNumber();

} // namespace larder::os
