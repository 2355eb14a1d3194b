// File names, directories and attributes on POSIX systems.
#include "engine/os/file_system.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/library/names.h"
#include "engine/os/os_error.h"
#include "engine/os/os_file.h"

namespace larder::os {

namespace {

// Looks at the name itself without following a link, so a dangling symbolic link counts as
// existing. Any lstat failure, not just a missing file, gives false.
bool Exists(const std::string& Name) {
    struct stat Status {};
    return ::lstat(Name.c_str(), &Status) == 0;
}

// Whether another open of the file holds its share mode, as a Windows file
// open without delete sharing would refuse a rename or delete.
bool ShareModeHeld(const std::string& Name) {
    // A file that cannot be opened for reading counts as not held; the caller's own rename or
    // unlink then reports the real error.
    const int Descriptor = ::open(Name.c_str(), O_RDONLY | O_CLOEXEC);
    if (Descriptor < 0)
        return false;
    struct flock Lock {};
    // A write lock conflicts with read and write locks alike, so asking about one finds either
    // kind of holder.
    Lock.l_type = F_WRLCK;
    Lock.l_whence = SEEK_SET;
    Lock.l_start = static_cast<off_t>(ShareModeLockByte);
    Lock.l_len = 1;
    // F_OFD_GETLK takes no lock. It sets l_type to F_UNLCK when the lock could be had, and
    // otherwise describes the one in the way.
    const bool Held = ::fcntl(Descriptor, F_OFD_GETLK, &Lock) == 0 && Lock.l_type != F_UNLCK;
    ::close(Descriptor);
    return Held;
}

} // namespace

// Resolves the directory first by recursion, then looks for the last part in it. With only
// /data/orders.dat on disk, "/Data/Orders.dat" first turns "/Data" into "/data" by listing "/",
// then finds "orders.dat" there.
std::string ResolveFileName(const std::string& Name) {
    if (Name.empty() || Exists(Name))
        return Name;
    const size_t Slash = Name.find_last_of('/');
    std::string Directory;
    std::string Base = Name;
    if (Slash != std::string::npos) {
        Directory = Name.substr(0, Slash);
        Base = Name.substr(Slash + 1);
        if (!Directory.empty())
            Directory = ResolveFileName(Directory);
    }
    if (Base.empty())
        return Name;
    // An empty directory part after a slash means the root; no slash at all means the current
    // directory.
    const std::string ListPath = Slash == std::string::npos ? "." : (Directory.empty() ? "/" : Directory);
    DIR* Dir = ::opendir(ListPath.c_str());
    if (Dir == nullptr)
        return Name;
    std::string Found;
    while (dirent* Entry = ::readdir(Dir)) {
        if (SameFileName(Entry->d_name, Base)) {
            Found = Entry->d_name;
            break;
        }
    }
    ::closedir(Dir);
    // The caller's own spelling comes back whole, even if the directory part was matched under
    // another case.
    if (Found.empty())
        return Name;
    return Slash == std::string::npos ? Found : Directory + "/" + Found;
}

bool GetFileAttributes(const std::string& Name, TFileAttributes& Attributes) {
    struct stat Status {};
    if (::stat(ResolveFileName(Name).c_str(), &Status) != 0) {
        SetLastOSError(errno);
        return false;
    }
    Attributes.IsDirectory = S_ISDIR(Status.st_mode);
    // Mode 0444 & 0222 is 0, so read-only; 0644 & 0222 leaves 0200, so writable.
    Attributes.ReadOnly = (Status.st_mode & 0222) == 0;
    return true;
}

bool FileExists(const std::string& Name) {
    struct stat Status {};
    return ::stat(ResolveFileName(Name).c_str(), &Status) == 0 && !S_ISDIR(Status.st_mode);
}

// Only the old name is resolved. The new one is used exactly as given, so a rename can change just
// the letter case.
bool RenameFile(const std::string& OldName, const std::string& NewName) {
    const std::string Source = ResolveFileName(OldName);
    if (!Exists(Source)) {
        SetLastOSError(ENOENT);
        return false;
    }
    if (ShareModeHeld(Source)) {
        SetLastOSError(EACCES);
        return false;
    }
    // Never replace an existing file: that would lose its contents.
    if (::renameat2(AT_FDCWD, Source.c_str(), AT_FDCWD, NewName.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // These two errors mean that the kernel or file system lacks the no-replace rename. Any other,
    // such as EEXIST, is final.
    if (errno != EINVAL && errno != ENOSYS) {
        SetLastOSError(errno);
        return false;
    }
    // Plain rename would silently replace the target, so the fallback has to look for it first.
    if (Exists(NewName)) {
        SetLastOSError(EEXIST);
        return false;
    }
    if (::rename(Source.c_str(), NewName.c_str()) != 0) {
        SetLastOSError(errno);
        return false;
    }
    return true;
}

bool DeleteFile(const std::string& Name) {
    const std::string Target = ResolveFileName(Name);
    if (ShareModeHeld(Target)) {
        SetLastOSError(EACCES);
        return false;
    }
    if (::unlink(Target.c_str()) != 0) {
        SetLastOSError(errno);
        return false;
    }
    return true;
}

bool MatchesMask(const std::string& Name, const std::string& Mask) {
    // Taken literally, "*.*" would miss names without a dot.
    const std::string& M = (Mask == "*.*") ? std::string("*") : Mask;
    // Glob match with one back-tracking point for the last '*'.
    size_t N = 0, P = 0, StarP = std::string::npos, StarN = 0;
    while (N < Name.size()) {
        if (P < M.size() && (M[P] == '?' || UpperCaseFileNameChar(M[P]) == UpperCaseFileNameChar(Name[N]))) {
            ++N;
            ++P;
        } else if (P < M.size() && M[P] == '*') {
            // The star first matches nothing; its place is kept so that it can take more later.
            StarP = P++;
            StarN = N;
        } else if (StarP != std::string::npos) {
            // The star takes one more character and matching resumes after it. For "abcb" and
            // "a*b", the first 'b' ends the mask too early; the star grows to "bc" and the last
            // 'b' matches.
            P = StarP + 1;
            N = ++StarN;
        } else {
            return false;
        }
    }
    while (P < M.size() && M[P] == '*') ++P;
    return P == M.size();
}

bool ListDirectory(const std::string& Directory, const std::string& Mask, std::vector<std::string>& Names) {
    const std::string Path = Directory.empty() ? "." : ResolveFileName(Directory);
    DIR* Dir = ::opendir(Path.c_str());
    if (Dir == nullptr) {
        SetLastOSError(errno);
        return false;
    }
    while (dirent* Entry = ::readdir(Dir)) {
        const std::string EntryName = Entry->d_name;
        if (EntryName == "." || EntryName == ".." || !MatchesMask(EntryName, Mask))
            continue;
        struct stat Status {};
        // Entries that vanish during the listing are skipped, while a link to a plain file is kept
        // because stat follows it.
        if (::stat((Path + "/" + EntryName).c_str(), &Status) != 0 || !S_ISREG(Status.st_mode))
            continue;
        Names.push_back(EntryName);
    }
    ::closedir(Dir);
    // Names are appended, so anything already in the caller's vector is sorted along with them.
    std::sort(Names.begin(), Names.end());
    return true;
}

std::size_t MaxFileNameLength() { return NAME_MAX; }

std::string TempDirectory() {
    const char* Value = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, which also keeps the result non-empty for back() below.
    std::string Result = (Value != nullptr && *Value != '\0') ? Value : "/tmp";
    if (Result.back() != '/')
        Result += '/';
    return Result;
}

std::string CurrentDirectory() {
    std::string Buffer(256, '\0');
    while (::getcwd(Buffer.data(), Buffer.size()) == nullptr) {
        // ERANGE means the path did not fit, so the buffer doubles from 256 to 512 and so on.
        // Other errors return an empty string.
        if (errno != ERANGE) {
            SetLastOSError(errno);
            return std::string();
        }
        Buffer.resize(Buffer.size() * 2);
    }
    // Cuts the buffer at the terminator getcwd wrote, dropping the unused tail.
    Buffer.resize(Buffer.find('\0'));
    return Buffer;
}

uint32_t CurrentThreadNumber() { return static_cast<uint32_t>(::gettid()); }

} // namespace larder::os
