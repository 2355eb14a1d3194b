// The lock file over engine files and the file registry.
#include "engine/locks/engine_lock_file.h"

#include <mutex>

#include "engine/files/engine_base.h"
#include "engine/files/file_registry.h"
#include "engine/os/create_new_file.h"

namespace larder {

// Lets the lock managers work on an engine file, and finds, creates and opens lock files through
// the engine's file registry. Size, read and write calls hold the file's section guard, while lock
// calls and flushes pass straight through. Creating a file leaves it closed, so a caller has to
// follow it with Open to get a store that it then owns.
TLarderEngineLockFile::TLarderEngineLockFile(std::unique_ptr<TLarderEngineFile> File) : FFile(std::move(File)) {}

bool TLarderEngineLockFile::LockRegion(uint64_t Offset, uint64_t LockLength, bool LockIt) {
    return FFile->LockRegion(Offset, LockLength, LockIt);
}

uint64_t TLarderEngineLockFile::GetSize() {
    TLarderFileSectionGuard Guard(*FFile);
    return FFile->GetSize();
}

uint32_t TLarderEngineLockFile::ReadAt(uint64_t Position, void* Buffer, uint32_t NumBytes) {
    TLarderFileSectionGuard Guard(*FFile);
    // The seek and the transfer are separate calls; under the guard no other guarded call can move
    // the position between them.
    FFile->Seek(static_cast<int64_t>(Position), soFromBeginning);
    return FFile->Read(Buffer, NumBytes, true);
}

void TLarderEngineLockFile::WriteAt(uint64_t Position, const void* Buffer, uint32_t NumBytes) {
    TLarderFileSectionGuard Guard(*FFile);
    FFile->Seek(static_cast<int64_t>(Position), soFromBeginning);
    FFile->Write(Buffer, NumBytes);
}

void TLarderEngineLockFile::Flush() { FFile->Flush(); }

std::recursive_mutex& TLarderEngineLockFile::Section() { return FFile->BaseFile()->FileSection(); }

bool TLarderEngineLockFile::ReadOnly() const {
    // A lock file we may only read cannot carry our locks either: byte-range
    // write locks need a descriptor open for writing.
    return FFile->MarkedReadOnly() || FFile->ReadOnly();
}

TLarderEngineLockFileSystem::TLarderEngineLockFileSystem(TLarderEngineBase& EngineManager, bool InMemory)
    : FEngineManager(EngineManager),
      FInMemory(InMemory) {}

bool TLarderEngineLockFileSystem::Exists(const std::string& FileName) {
    return FEngineManager.FileRegistry().FileExists(FileName, FInMemory, true);
}

bool TLarderEngineLockFileSystem::CreateIfAbsent(const std::string& FileName) {
    if (!FInMemory)
        return os::CreateNewFile(FileName);
    // Memory files live in this process only: one section makes the test and
    // the creation one step for every session.
    static std::mutex CreateSection;
    std::lock_guard Guard(CreateSection);
    TLarderFileRegistry& Registry = FEngineManager.FileRegistry();
    // Without the section, two sessions could both find no file here and both go on to create it.
    if (Registry.FileExists(FileName, true, true))
        return false;
    TLarderFile* File = nullptr;
    const int32_t Handle = Registry.CreateFile(FileName, true, true, false, File);
    // A failed creation also gives false, so false alone does not prove that the file exists.
    if (Handle < 0)
        return false;
    // Creation hands back an open handle, which is given up here because Open makes an engine file
    // of its own.
    Registry.CloseFile(File, true, Handle);
    return true;
}

std::unique_ptr<TLarderLockFileStore> TLarderEngineLockFileSystem::Open(const std::string& FileName) {
    auto File = std::make_unique<TLarderEngineFile>(FEngineManager);
    File->SetFileName(FileName);
    File->SetInMemory(FInMemory);
    File->SetHidden(true);
    File->SetExclusive(false);
    // An engine error while opening becomes the null result, and the unopened file object is freed
    // on return; other exceptions still reach the caller.
    try {
        File->OpenFile();
    } catch (const ELarderEngineError&) {
        return nullptr;
    }
    return std::make_unique<TLarderEngineLockFile>(std::move(File));
}

std::vector<std::string> TLarderEngineLockFileSystem::TableNames(const std::string& Directory) {
    std::vector<std::string> Names;
    FEngineManager.FileRegistry().GetFileNames(FInMemory, Directory + "*" + FEngineManager.FDataExtension, Names, false,
                                               false);
    return Names;
}

} // namespace larder
