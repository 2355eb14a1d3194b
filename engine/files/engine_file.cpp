// Engine files over the registry's shared file objects.
#include "engine/files/engine_file.h"

#include <algorithm>

#include "engine/files/commit_undo.h"
#include "engine/files/engine_base.h"
#include "engine/os/os_error.h"

namespace larder {

namespace {
// Gives one open table its own handle on a file object that the registry may share, and turns that
// object's failures into raised engine errors. OpenFile or CreateFile obtains the object and the
// handle, which the transfers, seeks and flushes then use until CloseFile gives them back. The
// position belongs to the handle and is kept in the shared object, so a seek and the transfer that
// relies on it belong together under the file's section.
constexpr uint32_t MaxShortString = 255;
}

TLarderEngineFile::TLarderEngineFile() : TLarderEngineFile(ProcessEngine()) {}

TLarderEngineFile::TLarderEngineFile(TLarderEngineBase& EngineManager) : FEngineManager(EngineManager) {}

TLarderEngineFile::~TLarderEngineFile() {
    // A destructor cannot report a failed close; the registry forgets the
    // handle either way.
    if (FIsOpen)
        FEngineManager.FileRegistry().CloseFile(FBaseFile, FInMemory, FHandle);
}

std::string TLarderEngineFile::GetProperFileName() const { return FFileName; }

std::string TLarderEngineFile::GetProperDatabaseName() const { return std::string(); }

void TLarderEngineFile::RaiseFileError(uint16_t Code) const {
    FEngineManager.RaiseError(Code, {.TableName = GetProperFileName(), .DatabaseName = GetProperDatabaseName()});
}

void TLarderEngineFile::Check(int32_t Result) const {
    // Zero and positive results pass, because a successful open answers its handle number here; -5
    // would raise code 5.
    if (Result < 0)
        RaiseFileError(static_cast<uint16_t>(-Result));
}

void TLarderEngineFile::OpenFile() {
    // A second registry open would overwrite FHandle, and the first handle could then no longer be
    // closed.
    if (FIsOpen)
        return;
    TLarderFile* File = nullptr;
    bool ReadOnlyFlag = FReadOnly;
    bool Marked = false;
    const int32_t Result = FEngineManager.FileRegistry().OpenFile(FFileName, FInMemory, FHidden, FTemporary, FExclusive,
                                                                  ReadOnlyFlag, Marked, File);
    // Raises before any member changes, so a failed open leaves this object closed with its flags
    // as they were.
    Check(Result);
    FBaseFile = File;
    FHandle = Result;
    FReadOnly = ReadOnlyFlag;
    FMarkedReadOnly = Marked;
    FIsOpen = true;
}

void TLarderEngineFile::CreateFile() {
    // An open file is given back first; if that close raises, nothing is created.
    if (FIsOpen)
        CloseFile();
    TLarderFile* File = nullptr;
    const int32_t Result = FEngineManager.FileRegistry().CreateFile(FFileName, FInMemory, FHidden, FTemporary, File);
    Check(Result);
    FBaseFile = File;
    FHandle = Result;
    // Whatever flags were set before, a created file counts as exclusive and writable from here
    // on.
    FExclusive = true;
    FReadOnly = false;
    FMarkedReadOnly = false;
    FIsOpen = true;
}

void TLarderEngineFile::CloseFile() {
    if (!FIsOpen)
        return;
    TLarderFile* File = FBaseFile;
    // The object counts as closed before the registry answers, so after an error neither another
    // CloseFile nor the destructor hands the same handle back again.
    FIsOpen = false;
    FBaseFile = nullptr;
    Check(FEngineManager.FileRegistry().CloseFile(File, FInMemory, FHandle));
}

void TLarderEngineFile::DeleteFile() { Check(FEngineManager.FileRegistry().DeleteFile(FFileName, FInMemory)); }

void TLarderEngineFile::RenameFile(const std::string& NewName) {
    Check(FEngineManager.FileRegistry().RenameFile(FFileName, FInMemory, NewName));
    // Reached only when the registry succeeded; after a failed rename the old name stays.
    FFileName = NewName;
}

bool TLarderEngineFile::Exists() { return FEngineManager.FileRegistry().FileExists(FFileName, FInMemory, FHidden); }

uint32_t TLarderEngineFile::Read(void* Buffer, uint32_t NumBytes, bool IgnoreLessBytes) {
    if (!FIsOpen)
        RaiseFileError(errReadError);
    const int64_t Done = FBaseFile->Read(FHandle, Buffer, NumBytes);
    // The negative test comes first because -1 cast to unsigned would look like a very long
    // transfer.
    if (Done < 0 || (!IgnoreLessBytes && static_cast<uint64_t>(Done) < NumBytes))
        RaiseFileError(errReadError);
    return static_cast<uint32_t>(Done);
}

void TLarderEngineFile::ReadHead(void* Buffer, uint32_t NumBytes) {
    if (!FIsOpen)
        RaiseFileError(errReadError);
    const int64_t Done = FBaseFile->ReadHead(FHandle, Buffer, NumBytes);
    if (Done < 0 || static_cast<uint64_t>(Done) < NumBytes)
        RaiseFileError(errReadError);
}

void TLarderEngineFile::ReadString(std::string& Buffer, bool IgnoreLessBytes) {
    Buffer.clear();
    uint8_t Length = 0;
    // With IgnoreLessBytes, the end of the file yields an empty string here instead of an error.
    if (Read(&Length, 1, IgnoreLessBytes) < 1 || Length == 0)
        return;
    Buffer.resize(Length);
    // Trims to what arrived: a length byte of 10 with 6 bytes left gives 6 characters under
    // IgnoreLessBytes, and raises without it.
    Buffer.resize(Read(Buffer.data(), Length, IgnoreLessBytes));
}

void TLarderEngineFile::Write(const void* Buffer, uint32_t NumBytes) {
    if (!FIsOpen)
        RaiseFileError(errWriteError);
    // Has to precede the transfer, while the old bytes can still be read. A write of 0 bytes is
    // reported too, since it cuts the file.
    if (FWriteJournal != nullptr)
        FWriteJournal->BeforeWrite(*this, NumBytes);
    // Cleared so that a number found after a short write stems from this write and not from an
    // earlier system call.
    os::SetLastOSError(0);
    const int64_t Done = FBaseFile->Write(FHandle, Buffer, NumBytes);
    if (Done < 0 || static_cast<uint64_t>(Done) < NumBytes) {
        // errWriteError stays the code; the message tells a full disk from
        // other failures and names the file.
        const int OSError = os::LastOSError();
        if (!FInMemory && OSError != 0 && os::OSErrorKind(OSError) == os::TOSErrorKind::okDiskFull) {
            ErrorRecord().SetPendingOSError(static_cast<uint32_t>(OSError));
            FEngineManager.RaiseError(errWriteError,
                                      {.Message = "the disk is full, writing the file '" + FFileName + "'",
                                       .TableName = GetProperFileName(),
                                       .DatabaseName = GetProperDatabaseName()});
        }
        RaiseFileError(errWriteError);
    }
}

void TLarderEngineFile::WriteString(const std::string& Buffer) {
    // Longer text is cut so that its length fits one byte: 300 characters are stored as 255,
    // making 256 bytes with the length. A single Write carries both parts, so the journal is also
    // called once.
    const auto Length = static_cast<uint32_t>(std::min<size_t>(Buffer.size(), MaxShortString));
    std::string Out(1, static_cast<char>(Length));
    Out.append(Buffer, 0, Length);
    Write(Out.data(), static_cast<uint32_t>(Out.size()));
}

void TLarderEngineFile::Flush() {
    if (!FIsOpen)
        RaiseFileError(errWriteError);
    Check(FBaseFile->Flush(FHandle));
}

uint64_t TLarderEngineFile::Seek(int64_t Position, int From) {
    if (!FIsOpen)
        RaiseFileError(errReadError);
    const int64_t Result = FBaseFile->Seek(FHandle, Position, From);
    if (Result < 0)
        RaiseFileError(errReadError);
    return static_cast<uint64_t>(Result);
}

// Moving by 0 from the current position changes nothing and returns where the handle stands.
uint64_t TLarderEngineFile::GetPos() { return Seek(0, soFromCurrent); }

uint64_t TLarderEngineFile::GetSize() {
    // The handle stands at the end of the file for a moment, so the section is held until it is
    // back. The section's mutex is recursive, which lets each Seek enter it again.
    TLarderFileSectionGuard Guard(*this);
    const uint64_t Previous = GetPos();
    const uint64_t Size = Seek(0, soFromEnd);
    Seek(static_cast<int64_t>(Previous), soFromBeginning);
    return Size;
}

bool TLarderEngineFile::LockRegion(uint64_t Offset, uint64_t LockLength, bool LockIt) {
    if (!FIsOpen)
        return false;
    // No handle is passed: the range is locked for the shared file, not for this opener.
    return LockIt ? FBaseFile->Lock(Offset, LockLength) : FBaseFile->Unlock(Offset, LockLength);
}

void TLarderEngineFile::LockFile() {
    // The file has to stay open until UnlockFile, which finds the section through FBaseFile and
    // does nothing once that is null.
    if (FBaseFile != nullptr)
        FBaseFile->FileSection().lock();
}

void TLarderEngineFile::UnlockFile() {
    if (FBaseFile != nullptr)
        FBaseFile->FileSection().unlock();
}

} // namespace larder
