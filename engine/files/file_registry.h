// The engine-wide registry of open files: one shared file object per file
// name, which decides whether another open of the same name may share it.
// Operations answer 0 or a handle number on success and a negative engine
// error code on failure; the caller raises the code's absolute value.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace larder {

class TLarderEngineBase;
class TLarderFile;

class TLarderFileRegistry {
public:
    explicit TLarderFileRegistry(TLarderEngineBase& EngineManager);
    ~TLarderFileRegistry();
    TLarderFileRegistry(const TLarderFileRegistry&) = delete;
    TLarderFileRegistry& operator=(const TLarderFileRegistry&) = delete;

    // Opens Value, sharing the file object of an earlier open of the same name
    // unless either wants it exclusively (-11013). IsReadOnly is the request
    // and the outcome; IsMarkedReadOnly reports the read-only attribute.
    int32_t OpenFile(const std::string& Value, bool IsMemory, bool IsHidden, bool IsTemporary, bool IsExclusive,
                     bool& IsReadOnly, bool& IsMarkedReadOnly, TLarderFile*& NewFile);
    // Creates or truncates the file and opens it exclusively; -11013 while it is open.
    int32_t CreateFile(const std::string& Value, bool IsMemory, bool IsHidden, bool IsTemporary, TLarderFile*& NewFile);
    // Closes one handle. At the last one a temporary file is deleted and the
    // object leaves the registry (a memory file only when temporary, so that
    // an in-memory table survives being closed).
    int32_t CloseFile(TLarderFile* ExistingFile, bool IsMemory, int32_t FileHandle);
    int32_t RenameFile(const std::string& Value, bool IsMemory, const std::string& NewName);
    int32_t DeleteFile(const std::string& Value, bool IsMemory);
    bool FileExists(const std::string& Value, bool IsMemory, bool IsHidden);
    // Binary search: true when registered; IndexPos is the match or the
    // insertion point.
    bool FindFile(const std::string& Value, bool IsMemory, int32_t& IndexPos);
    // Names matching a directory and mask ("dir/*.dat"), added to List.
    void GetFileNames(bool IsMemory, const std::string& DirMask, std::vector<std::string>& List, bool IncludeExtensions,
                      bool IncludePath);
    // The first free name of the form directory + thread number (5 digits at
    // most) + counter + extension.
    void GetTempFileName(const std::string& TempDirectory, const std::string& Extension, std::string& Result,
                         bool IsHidden, bool IsMemory);
    // Releases every file object, disk files first (engine reset). Temporary
    // files are deleted; memory files lose their contents.
    void Clear();
    size_t Count(bool IsMemory);

    // The registry key of a name: the name trimmed (TrimName).
    static std::string FileKey(const std::string& Value);

private:
    struct TFileList {
        std::vector<std::unique_ptr<TLarderFile>> Files;
        std::shared_mutex Section;
    };
    TFileList& List(bool IsMemory) { return IsMemory ? FMemoryFileList : FPhysicalFileList; }
    static bool FindIn(const TFileList& List, const std::string& Key, size_t& Index);
    static void Insert(TFileList& List, std::unique_ptr<TLarderFile> File);
    static void ClearList(TFileList& List, bool IsMemory);

    TLarderEngineBase& FEngineManager;
    TFileList FPhysicalFileList;
    TFileList FMemoryFileList;
};

} // namespace larder
