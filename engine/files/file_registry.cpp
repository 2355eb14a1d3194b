// The file registry's rules for opening, creating, closing, renaming and
// deleting shared file objects.
#include "engine/files/file_registry.h"

#include <algorithm>
#include <mutex>

#include "engine/errors/error_codes.h"
#include "engine/files/file.h"
#include "engine/files/memory_file.h"
#include "engine/files/physical_file.h"
#include "engine/library/names.h"
#include "engine/os/file_system.h"

namespace larder {

namespace {

// Keeps one shared file object per trimmed name, in two lists, one for disk files and one for
// memory files, each sorted by CompareFileNames and guarded by its own Section. An operation turns
// the name into a key, picks the list, locks it and looks the key up by binary search; opening,
// creating, closing, renaming and deleting hold the lock exclusively to the end, so check and
// action are one step. The file object does the actual work and its use count decides what is
// allowed. The lists own the objects, and callers get plain pointers that stay valid until the
// object is erased.
constexpr int32_t Refused = -static_cast<int32_t>(errAccessDenied);
constexpr int32_t NotFound = -static_cast<int32_t>(errFileNotFound);

// Keeps the slash with the directory, so that the two parts join again by plain concatenation:
// "data/t.dat" gives "data/" and "t.dat", while "t.dat" gives an empty directory.
void SplitPath(const std::string& Path, std::string& Directory, std::string& Name) {
    const size_t Slash = Path.find_last_of('/');
    if (Slash == std::string::npos) {
        Directory.clear();
        Name = Path;
    } else {
        Directory = Path.substr(0, Slash + 1);
        Name = Path.substr(Slash + 1);
    }
}

// Cuts at the last dot only, so "a.b.dat" becomes "a.b". Pass a name without its directory, since
// a dot in a directory name would count as well.
std::string WithoutExtension(const std::string& Name) {
    const size_t Dot = Name.find_last_of('.');
    return Dot == std::string::npos ? Name : Name.substr(0, Dot);
}

} // namespace

TLarderFileRegistry::TLarderFileRegistry(TLarderEngineBase& EngineManager) : FEngineManager(EngineManager) {}

// Defined here because the header only declares TLarderFile, and destroying the lists needs the
// complete type.
TLarderFileRegistry::~TLarderFileRegistry() = default;

std::string TLarderFileRegistry::FileKey(const std::string& Value) { return std::string(TrimName(Value)); }

// Lower-bound search; the caller holds Section and the list must be sorted. With a, c, e and the
// key d, Mid is 1 and Low becomes 2, then Mid is 2 and High becomes 2: Index is 2, the place where
// d belongs, and the answer is false.
bool TLarderFileRegistry::FindIn(const TFileList& List, const std::string& Key, size_t& Index) {
    size_t Low = 0, High = List.Files.size();
    while (Low < High) {
        const size_t Mid = (Low + High) / 2;
        if (CompareFileNames(List.Files[Mid]->FileName(), Key) < 0)
            Low = Mid + 1;
        else
            High = Mid;
    }
    Index = Low;
    // A key beyond the last entry leaves Low equal to the size, so the bound is tested before the
    // entry is read.
    return Low < List.Files.size() && CompareFileNames(List.Files[Low]->FileName(), Key) == 0;
}

// Places the object by its own FileName, which must be final by now. The caller holds the
// exclusive lock and has made sure that the name is absent, as duplicates are not checked here.
void TLarderFileRegistry::Insert(TFileList& List, std::unique_ptr<TLarderFile> File) {
    size_t Index = 0;
    FindIn(List, File->FileName(), Index);
    List.Files.insert(List.Files.begin() + static_cast<std::ptrdiff_t>(Index), std::move(File));
}

// The lock ends with the call, so IndexPos is a snapshot that another thread's insert or erase can
// make stale.
bool TLarderFileRegistry::FindFile(const std::string& Value, bool IsMemory, int32_t& IndexPos) {
    TFileList& L = List(IsMemory);
    std::shared_lock Guard(L.Section);
    size_t Index = 0;
    const bool Found = FindIn(L, FileKey(Value), Index);
    IndexPos = static_cast<int32_t>(Index);
    return Found;
}

// Three cases: an object in use is shared, a registered but closed one is reopened, and an unknown
// disk name gets a new object. The exclusive lock spans the search and the insert, so two threads
// opening the same new name cannot both register one.
int32_t TLarderFileRegistry::OpenFile(const std::string& Value, bool IsMemory, bool IsHidden, bool IsTemporary,
                                      bool IsExclusive, bool& IsReadOnly, bool& IsMarkedReadOnly,
                                      TLarderFile*& NewFile) {
    NewFile = nullptr;
    const std::string Key = FileKey(Value);
    TFileList& L = List(IsMemory);
    std::unique_lock Guard(L.Section);
    size_t Index = 0;
    TLarderFile* File = nullptr;
    int32_t Handle;
    if (FindIn(L, Key, Index)) {
        File = L.Files[Index].get();
        if (File->UseCount() > 0) {
            // Exclusion works both ways: an exclusive holder refuses all later opens, and an
            // exclusive request is refused while anyone else has the file open.
            if (File->Exclusive() || IsExclusive)
                return Refused;
            Handle = File->Open();
            if (Handle < 0)
                return Handle;
            // The object keeps the access of its first open; a later open that
            // wants to write gets it only when the shared descriptor allows it.
            bool Granted = IsReadOnly || File->MarkedReadOnly();
            // The cast holds because the physical list receives only TLarderPhysicalFile objects.
            if (!IsMemory && !static_cast<TLarderPhysicalFile*>(File)->Writable())
                Granted = true;
            IsReadOnly = Granted;
            IsMarkedReadOnly = File->MarkedReadOnly();
            NewFile = File;
            return Handle;
        }
        // Mostly reached by a memory file that CloseFile left registered. The flags are set before
        // Open, which for a disk file uses the exclusive flag when it opens the descriptor.
        File->SetOpenFlags(IsExclusive, IsTemporary, IsHidden);
        File->SetReadOnly(IsReadOnly);
        Handle = File->Open();
        if (Handle < 0)
            return Handle;
    } else {
        // A memory file exists only as its registered object, so an unknown name has no content to
        // open.
        if (IsMemory)
            return NotFound;
        auto Created = std::make_unique<TLarderPhysicalFile>(FEngineManager, Key);
        Created->SetOpenFlags(IsExclusive, IsTemporary, IsHidden);
        Created->SetReadOnly(IsReadOnly);
        // The object is still owned locally; if Open fails it is destroyed on return and the
        // registry stays unchanged.
        Handle = Created->Open();
        if (Handle < 0)
            return Handle;
        File = Created.get();
        Insert(L, std::move(Created));
    }
    // Read back from the object, because Open may have turned a request to write into read-only
    // access.
    IsReadOnly = File->ReadOnly();
    IsMarkedReadOnly = File->MarkedReadOnly();
    NewFile = File;
    return Handle;
}

// Reuses the object of a closed file, or builds one and registers it only once CreateNew has
// succeeded. Either way the exclusive flag is set, so OpenFile refuses the name until it is
// closed.
int32_t TLarderFileRegistry::CreateFile(const std::string& Value, bool IsMemory, bool IsHidden, bool IsTemporary,
                                        TLarderFile*& NewFile) {
    NewFile = nullptr;
    const std::string Key = FileKey(Value);
    TFileList& L = List(IsMemory);
    std::unique_lock Guard(L.Section);
    size_t Index = 0;
    if (FindIn(L, Key, Index)) {
        TLarderFile* File = L.Files[Index].get();
        if (File->UseCount() > 0)
            return Refused;
        File->SetOpenFlags(true, IsTemporary, IsHidden);
        const int32_t Handle = File->CreateNew();
        if (Handle >= 0)
            NewFile = File;
        return Handle;
    }
    std::unique_ptr<TLarderFile> Created;
    if (IsMemory)
        Created = std::make_unique<TLarderMemoryFile>(FEngineManager, Key);
    else
        Created = std::make_unique<TLarderPhysicalFile>(FEngineManager, Key);
    Created->SetOpenFlags(true, IsTemporary, IsHidden);
    const int32_t Handle = Created->CreateNew();
    if (Handle < 0)
        return Handle;
    NewFile = Created.get();
    Insert(L, std::move(Created));
    return Handle;
}

// Only the last handle ends the object's use; earlier closes return 0 and leave it registered.
int32_t TLarderFileRegistry::CloseFile(TLarderFile* ExistingFile, bool IsMemory, int32_t FileHandle) {
    if (ExistingFile == nullptr)
        return NotFound;
    TFileList& L = List(IsMemory);
    std::unique_lock Guard(L.Section);
    // Found by identity, so that a pointer to an object already released is
    // answered with an error instead of being followed.
    const auto It = std::find_if(L.Files.begin(), L.Files.end(),
                                 [&](const std::unique_ptr<TLarderFile>& F) { return F.get() == ExistingFile; });
    if (It == L.Files.end() || ExistingFile->UseCount() == 0)
        return NotFound;
    const auto Index = static_cast<size_t>(It - L.Files.begin());
    if (!ExistingFile->Close(FileHandle))
        return -static_cast<int32_t>(errInvalidFileHandle);
    if (ExistingFile->UseCount() > 0)
        return 0;
    int32_t Result = 0;
    // Delete comes after the last handle is closed and before the erase, which destroys
    // ExistingFile. If it fails, its code is returned but the object leaves the registry all the
    // same.
    if (ExistingFile->Temporary())
        Result = ExistingFile->Delete();
    if (!IsMemory || ExistingFile->Temporary())
        L.Files.erase(L.Files.begin() + static_cast<std::ptrdiff_t>(Index));
    return Result;
}

// Refuses when the new name is registered, open or not, or when the old one is in use. A
// registered name renamed to itself is therefore refused too.
int32_t TLarderFileRegistry::RenameFile(const std::string& Value, bool IsMemory, const std::string& NewName) {
    const std::string Key = FileKey(Value);
    const std::string NewKey = FileKey(NewName);
    TFileList& L = List(IsMemory);
    std::unique_lock Guard(L.Section);
    size_t Index = 0;
    size_t NewIndex = 0;
    if (FindIn(L, NewKey, NewIndex))
        return Refused;
    if (FindIn(L, Key, Index)) {
        if (L.Files[Index]->UseCount() > 0)
            return Refused;
        const int32_t Result = L.Files[Index]->Rename(NewKey);
        if (Result < 0)
            return Result;
        // The object already carries its new name, so it must move to keep the list sorted:
        // renaming a to d in a, b, c gives b, c, d. The emptied slot is erased before Insert,
        // whose search would otherwise follow a null pointer.
        std::unique_ptr<TLarderFile> Moved = std::move(L.Files[Index]);
        L.Files.erase(L.Files.begin() + static_cast<std::ptrdiff_t>(Index));
        Insert(L, std::move(Moved));
        return 0;
    }
    if (IsMemory)
        return NotFound;
    // An unregistered disk file is renamed through a temporary object that never enters the list.
    TLarderPhysicalFile ShortLived(FEngineManager, Key);
    return ShortLived.Rename(NewKey);
}

// Follows RenameFile's pattern: refused while in use, and the entry is erased only when the file's
// own Delete has succeeded.
int32_t TLarderFileRegistry::DeleteFile(const std::string& Value, bool IsMemory) {
    const std::string Key = FileKey(Value);
    TFileList& L = List(IsMemory);
    std::unique_lock Guard(L.Section);
    size_t Index = 0;
    if (FindIn(L, Key, Index)) {
        if (L.Files[Index]->UseCount() > 0)
            return Refused;
        const int32_t Result = L.Files[Index]->Delete();
        if (Result < 0)
            return Result;
        L.Files.erase(L.Files.begin() + static_cast<std::ptrdiff_t>(Index));
        return 0;
    }
    if (IsMemory)
        return NotFound;
    TLarderPhysicalFile ShortLived(FEngineManager, Key);
    return ShortLived.Delete();
}

// A registered name counts as existing even while closed. The lock is released before the file
// system is asked.
bool TLarderFileRegistry::FileExists(const std::string& Value, bool IsMemory, bool /*IsHidden*/) {
    const std::string Key = FileKey(Value);
    TFileList& L = List(IsMemory);
    {
        std::shared_lock Guard(L.Section);
        size_t Index = 0;
        if (FindIn(L, Key, Index))
            return true;
    }
    return !IsMemory && os::FileExists(Key);
}

// Appends to List without clearing it; a directory that cannot be listed adds nothing. Without
// extensions, "t.dat" and "t.idx" both add "t", so names can repeat.
void TLarderFileRegistry::GetFileNames(bool IsMemory, const std::string& DirMask, std::vector<std::string>& List,
                                       bool IncludeExtensions, bool IncludePath) {
    std::string Directory, Mask;
    SplitPath(FileKey(DirMask), Directory, Mask);
    // "data/" has no mask part and so matches every name in that directory.
    if (Mask.empty())
        Mask.push_back('*');
    auto Add = [&](const std::string& Dir, const std::string& Name) {
        const std::string Shown = IncludeExtensions ? Name : WithoutExtension(Name);
        List.push_back(IncludePath ? Dir + Shown : Shown);
    };
    if (IsMemory) {
        // The parameter List hides the member function of that name, hence this->.
        TFileList& L = this->List(true);
        std::shared_lock Guard(L.Section);
        for (const auto& File : L.Files) {
            std::string FileDirectory, Name;
            SplitPath(File->FileName(), FileDirectory, Name);
            if (SameFileName(FileDirectory, Directory) && os::MatchesMask(Name, Mask))
                Add(FileDirectory, Name);
        }
        return;
    }
    std::vector<std::string> Names;
    if (!os::ListDirectory(Directory, Mask, Names))
        return;
    for (const std::string& Name : Names) Add(Directory, Name);
}

// Joins the parts without a separator, so TempDirectory must bring its own slash: "tmp/", thread
// 1234567 and ".dat" give "tmp/123450.dat", then "tmp/123451.dat". The name is only checked, not
// registered or created.
void TLarderFileRegistry::GetTempFileName(const std::string& TempDirectory, const std::string& Extension,
                                          std::string& Result, bool IsHidden, bool IsMemory) {
    const std::string Thread = std::to_string(os::CurrentThreadNumber()).substr(0, 5);
    for (uint64_t Counter = 0;; ++Counter) {
        Result = TempDirectory + Thread + std::to_string(Counter) + Extension;
        if (!FileExists(Result, IsMemory, IsHidden))
            return;
    }
}

// Releases objects even while they are in use, so pointers handed out earlier become invalid. The
// slots are null until the final clear, which the exclusive lock hides from other threads.
void TLarderFileRegistry::ClearList(TFileList& L, bool IsMemory) {
    std::unique_lock Guard(L.Section);
    for (auto& File : L.Files) {
        const bool DeleteIt = File->Temporary() && (File->UseCount() > 0 || IsMemory);
        // Copied because the name is needed after the object that holds it is gone.
        const std::string Name = File->FileName();
        // Releasing the object closes the system's file and drops its locks.
        File.reset();
        if (DeleteIt && !IsMemory)
            os::DeleteFile(Name);
    }
    L.Files.clear();
}

// The lists are emptied one after the other, so the two Sections are not held together.
void TLarderFileRegistry::Clear() {
    ClearList(FPhysicalFileList, false);
    ClearList(FMemoryFileList, true);
}

// Includes closed memory files that are still registered.
size_t TLarderFileRegistry::Count(bool IsMemory) {
    TFileList& L = List(IsMemory);
    std::shared_lock Guard(L.Section);
    return L.Files.size();
}

} // namespace larder
