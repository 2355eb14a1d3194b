// Disk files through the platform layer.
#include "engine/files/physical_file.h"

#include "engine/files/engine_base.h"
#include "engine/os/file_system.h"

namespace larder {

// Runs all handle numbers of one disk file over a single system descriptor, opened by the first
// Open or CreateNew and closed with the last handle. Each handle keeps its position in its own
// record, and reads and writes pass that position along, so handles do not disturb each other.
// FFileSection serializes these operations. System failures become negative engine codes through
// OSFailure, while reads and writes report their byte counts.
TLarderPhysicalFile::TLarderPhysicalFile(TLarderEngineBase& EngineManager, std::string FileName)
    : TLarderFile(EngineManager, std::move(FileName)) {}

TLarderPhysicalFile::~TLarderPhysicalFile() = default;

// Receives no error number, so call it straight after the failing call, before another system call
// can replace the error.
int32_t TLarderPhysicalFile::OSFailure() { return -static_cast<int32_t>(FEngineManager.OSError()); }

// Answers 0 both for an empty file and when the size cannot be read.
uint64_t TLarderPhysicalFile::GetFileSize() {
    std::lock_guard Guard(FFileSection);
    uint64_t Size = 0;
    if (!FPhysicalHandle.GetSize(Size))
        return 0;
    return Size;
}

// Only the first open touches the file system; later ones reuse the descriptor and just issue
// another handle. FReadOnly may be raised to true here but is never reset to false.
int32_t TLarderPhysicalFile::Open() {
    std::lock_guard Guard(FFileSection);
    if (!FPhysicalHandle.IsOpen()) {
        FMarkedReadOnly = false;
        const std::string Name = os::ResolveFileName(FFileName);
        os::TFileAttributes Attributes;
        // A name whose attributes cannot be read fails here, before any attempt to open it.
        if (!os::GetFileAttributes(Name, Attributes))
            return OSFailure();
        if (Attributes.ReadOnly) {
            FReadOnly = true;
            FMarkedReadOnly = true;
        }
        // A read-only request still opens the descriptor for writing when the
        // system allows it, so that a later open of the same name in this
        // process that wants to write can share it.
        if (!FMarkedReadOnly && FPhysicalHandle.Open(Name, true, FExclusive)) {
            // granted as requested
        } else if (FPhysicalHandle.ShareRefused()) {
            // Another open holds the file; reading only would not change that.
            return OSFailure();
        } else if (!FPhysicalHandle.Open(Name, false, FExclusive)) {
            // Reached when reading alone fails too, after writing was ruled out by the attribute
            // or refused by the system.
            return OSFailure();
        } else {
            FReadOnly = true;
        }
    } else if (!FPhysicalHandle.IsWritable()) {
        FReadOnly = true;
    }
    return IssueHandle();
}

// With the descriptor already open, the file is emptied in place instead of created, and the
// access flags stay as they are.
int32_t TLarderPhysicalFile::CreateNew() {
    std::lock_guard Guard(FFileSection);
    if (!FPhysicalHandle.IsOpen()) {
        if (!FPhysicalHandle.Create(FFileName))
            return OSFailure();
        FExclusive = true;
        FReadOnly = false;
        FMarkedReadOnly = false;
    } else if (!FPhysicalHandle.SetSize(0)) {
        return OSFailure();
    }
    return IssueHandle();
}

bool TLarderPhysicalFile::Close(int32_t FileHandle) {
    std::lock_guard Guard(FFileSection);
    if (!ReleaseHandle(FileHandle))
        return false;
    // Other handles still use the descriptor until the count is 0.
    if (FUseCount == 0)
        FPhysicalHandle.Close();
    return true;
}

int32_t TLarderPhysicalFile::Rename(const std::string& NewName) {
    std::lock_guard Guard(FFileSection);
    if (!os::RenameFile(FFileName, NewName))
        return OSFailure();
    // Changed only after the system has renamed the file, so a failure leaves name and file in
    // agreement.
    FFileName = NewName;
    return 0;
}

int32_t TLarderPhysicalFile::Delete() {
    std::lock_guard Guard(FFileSection);
    if (!os::DeleteFile(FFileName))
        return OSFailure();
    return 0;
}

int64_t TLarderPhysicalFile::Read(int32_t FileHandle, void* Buffer, uint32_t NumBytes) {
    std::lock_guard Guard(FFileSection);
    THandleRecord* Record = FindHandle(FileHandle);
    if (Record == nullptr)
        return -1;
    const int64_t Done = FPhysicalHandle.ReadAt(Buffer, NumBytes, Record->Position);
    // An error or the end of the file leaves the position unchanged.
    if (Done > 0)
        Record->Position += static_cast<uint64_t>(Done);
    return Done;
}

// Reads without regard to the handle's position and then sets it to the bytes read: after a head
// of 512 bytes, the next Read starts at 512.
int64_t TLarderPhysicalFile::ReadHead(int32_t FileHandle, void* Buffer, uint32_t NumBytes) {
    std::lock_guard Guard(FFileSection);
    THandleRecord* Record = FindHandle(FileHandle);
    if (Record == nullptr)
        return -1;
    const int64_t Done = FPhysicalHandle.ReadHead(Buffer, NumBytes);
    if (Done >= 0)
        Record->Position = static_cast<uint64_t>(Done);
    return Done;
}

int64_t TLarderPhysicalFile::Write(int32_t FileHandle, const void* Buffer, uint32_t NumBytes) {
    std::lock_guard Guard(FFileSection);
    THandleRecord* Record = FindHandle(FileHandle);
    if (Record == nullptr)
        return -1;
    // As with memory files, writing no bytes sets the size to the handle's position.
    if (NumBytes == 0)
        return FPhysicalHandle.SetSize(Record->Position) ? 0 : -1;
    const int64_t Done = FPhysicalHandle.WriteAt(Buffer, NumBytes, Record->Position);
    // Advances by what was really written, so a partial write can be continued from there.
    if (Done > 0)
        Record->Position += static_cast<uint64_t>(Done);
    return Done;
}

int32_t TLarderPhysicalFile::Flush(int32_t FileHandle) {
    std::lock_guard Guard(FFileSection);
    if (FindHandle(FileHandle) == nullptr)
        return -static_cast<int32_t>(errInvalidFileHandle);
    if (!FPhysicalHandle.Sync())
        return OSFailure();
    return 0;
}

// Takes no handle number: the range is locked on the shared descriptor, for the file object as a
// whole.
bool TLarderPhysicalFile::Lock(uint64_t Offset, uint64_t LockLength) {
    return FPhysicalHandle.LockRange(Offset, LockLength);
}

bool TLarderPhysicalFile::Unlock(uint64_t Offset, uint64_t LockLength) {
    return FPhysicalHandle.UnlockRange(Offset, LockLength);
}

} // namespace larder
