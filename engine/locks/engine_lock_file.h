// The lock file over the engine's own files: an engine file opened shared and
// hidden through the file registry, so its byte-range locks go through the
// process-wide file object (its table of held ranges first, then the
// operating system) and meet those of every other session and process.
#pragma once

#include <memory>
#include <string>

#include "engine/files/engine_file.h"
#include "engine/locks/lock_file_store.h"

namespace larder {

class TLarderEngineBase;

class TLarderEngineLockFile : public TLarderLockFileStore {
public:
    // Takes an engine file that is open.
    explicit TLarderEngineLockFile(std::unique_ptr<TLarderEngineFile> File);

    bool LockRegion(uint64_t Offset, uint64_t LockLength, bool LockIt) override;
    uint64_t GetSize() override;
    uint32_t ReadAt(uint64_t Position, void* Buffer, uint32_t NumBytes) override;
    void WriteAt(uint64_t Position, const void* Buffer, uint32_t NumBytes) override;
    void Flush() override;
    std::recursive_mutex& Section() override;
    bool ReadOnly() const override;

    TLarderEngineFile& File() { return *FFile; }

private:
    std::unique_ptr<TLarderEngineFile> FFile;
};

class TLarderEngineLockFileSystem : public TLarderLockFileSystem {
public:
    // InMemory: the in-memory database, whose lock file is a memory file.
    TLarderEngineLockFileSystem(TLarderEngineBase& EngineManager, bool InMemory);

    bool Exists(const std::string& FileName) override;
    bool CreateIfAbsent(const std::string& FileName) override;
    std::unique_ptr<TLarderLockFileStore> Open(const std::string& FileName) override;
    std::vector<std::string> TableNames(const std::string& Directory) override;

private:
    TLarderEngineBase& FEngineManager;
    bool FInMemory;
};

} // namespace larder
