// One table file of one open table: reads and writes at file positions
// through the shared file object of the registry, turning short transfers
// into engine errors.
#pragma once

#include <cstdint>
#include <string>

#include "engine/files/file.h"

namespace larder {

class TLarderEngineBase;
class TLarderWriteJournal;

class TLarderEngineFile {
public:
    // Without an engine: the process engine (ProcessEngine).
    TLarderEngineFile();
    explicit TLarderEngineFile(TLarderEngineBase& EngineManager);
    virtual ~TLarderEngineFile();
    TLarderEngineFile(const TLarderEngineFile&) = delete;
    TLarderEngineFile& operator=(const TLarderEngineFile&) = delete;

    // The name used in error messages (the kinds answer the table's name).
    virtual std::string GetProperFileName() const;
    virtual std::string GetProperDatabaseName() const;

    // Registry operations on FFileName with this object's flags; failures
    // raise the engine error with the proper name.
    virtual void OpenFile();
    virtual void CloseFile();
    virtual void CreateFile();
    virtual void DeleteFile();
    virtual void RenameFile(const std::string& NewName);
    bool Exists();

    // The bytes read; fewer than asked raises errReadError unless IgnoreLessBytes.
    // A failed transfer or a closed file always raises errReadError.
    virtual uint32_t Read(void* Buffer, uint32_t NumBytes, bool IgnoreLessBytes = false);
    // Read at the start of the file; fewer bytes than asked raise errReadError.
    void ReadHead(void* Buffer, uint32_t NumBytes);
    // One length byte and that many characters.
    virtual void ReadString(std::string& Buffer, bool IgnoreLessBytes = false);
    // Raises errWriteError when fewer bytes were written or the file is not open. A
    // write of 0 bytes cuts the file at the current position.
    virtual void Write(const void* Buffer, uint32_t NumBytes);
    // At most 255 characters, after their length byte.
    void WriteString(const std::string& Buffer);
    // Passes written data to the disk.
    virtual void Flush();

    uint64_t Seek(int64_t Position, int From = soFromBeginning);
    uint64_t GetPos();
    // Seeks to the end and restores the previous position.
    uint64_t GetSize();
    // Locks or unlocks a byte range of the shared file; false when refused or
    // when the file is not open.
    bool LockRegion(uint64_t Offset, uint64_t LockLength, bool LockIt);
    // Enter and leave the shared file's section around a seek-and-transfer pair.
    void LockFile();
    void UnlockFile();

    // While set, every write first lets the journal keep the bytes it
    // replaces (a commit's way back).
    void SetWriteJournal(TLarderWriteJournal* Journal) { FWriteJournal = Journal; }

    const std::string& FileName() const { return FFileName; }
    void SetFileName(std::string Value) { FFileName = std::move(Value); }
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value) { FInMemory = Value; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool Value) { FTemporary = Value; }
    bool Hidden() const { return FHidden; }
    void SetHidden(bool Value) { FHidden = Value; }
    bool IsOpen() const { return FIsOpen; }
    int32_t Handle() const { return FHandle; }
    TLarderFile* BaseFile() const { return FBaseFile; }

protected:
    [[noreturn]] void RaiseFileError(uint16_t Code) const;
    // Raises the code of a negative registry answer.
    void Check(int32_t Result) const;

    TLarderEngineBase& FEngineManager;
    bool FInMemory = false;
    TLarderFile* FBaseFile = nullptr;
    std::string FFileName;
    int32_t FHandle = 0;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FTemporary = false;
    bool FHidden = false;
    bool FIsOpen = false;
    TLarderWriteJournal* FWriteJournal = nullptr;
};

// Holds an engine file's shared section for a seek-and-transfer pair, also
// when an error passes.
class TLarderFileSectionGuard {
public:
    // Remembers the shared file it entered, so that the same one is left even
    // when the engine file closes meanwhile.
    explicit TLarderFileSectionGuard(TLarderEngineFile& File) : FFile(File.BaseFile()) {
        if (FFile != nullptr)
            FFile->FileSection().lock();
    }
    ~TLarderFileSectionGuard() {
        if (FFile != nullptr)
            FFile->FileSection().unlock();
    }
    TLarderFileSectionGuard(const TLarderFileSectionGuard&) = delete;
    TLarderFileSectionGuard& operator=(const TLarderFileSectionGuard&) = delete;

private:
    TLarderFile* FFile;
};

} // namespace larder
