// File descriptors with open-file-description locks (F_OFD_SETLK). Classic
// F_SETLK locks would conflict with these, and flock is a whole-file lock on
// NFS, so neither is used on the engine's files.
#include "engine/os/os_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "engine/os/io_fault.h"
#include "engine/os/os_call_counter.h"
#include "engine/os/os_error.h"

namespace larder::os {

namespace {

// Sets or, with F_UNLCK, releases one lock without waiting: a conflict returns false at once with
// errno left for the caller to read. Only an interrupted call is repeated, and each attempt is
// counted.
bool SetLock(int Descriptor, short Type, uint64_t Offset, uint64_t Length) {
    struct flock Lock {};
    Lock.l_type = Type;
    Lock.l_whence = SEEK_SET;
    Lock.l_start = static_cast<off_t>(Offset);
    Lock.l_len = static_cast<off_t>(Length);
    // The kernel refuses open-file-description lock commands whose l_pid is not 0.
    Lock.l_pid = 0;
    for (;;) {
        CountOSCall(TOSCall::Lock);
        if (fcntl(Descriptor, F_OFD_SETLK, &Lock) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// The last byte a range covers, when it lies below the share-mode byte.
bool RangeUsable(uint64_t Offset, uint64_t Length) {
    // To fcntl a length of 0 means "to the end, however far the file grows", which would take in
    // the share-mode byte as well.
    if (Length == 0 || Offset >= ShareModeLockByte)
        return false;
    // Subtracting avoids the overflow that Offset + Length could have. At 10 bytes below the
    // share-mode byte, a length of 10 is accepted and 11 is refused.
    return Length <= ShareModeLockByte - Offset;
}

} // namespace

TOSFile::~TOSFile() { Close(); }

// Reads FDescriptor and FWritable, so Open and Create set both before calling it. On false the
// descriptor is still open and the caller must close it.
bool TOSFile::TakeShareMode(bool Exclusive) {
    // A write lock needs a descriptor open for writing; a file that cannot be
    // written at all is held with a read lock, which still keeps out exclusive
    // opens, and nobody can change it anyway.
    const short Type = (Exclusive && FWritable) ? F_WRLCK : F_RDLCK;
    if (SetLock(FDescriptor, Type, ShareModeLockByte, 1))
        return true;
    const int Error = errno;
    // Both numbers can report a conflicting lock. Other errors leave FShareRefused false and are
    // recorded unchanged, so ShareRefused tells a sharing violation from a failing lock call.
    FShareRefused = Error == EAGAIN || Error == EACCES;
    SetLastOSError(FShareRefused ? EACCES : Error);
    return false;
}

bool TOSFile::Open(const std::string& Name, bool Writable, bool Exclusive) {
    // An object can be reused: the previous file, its locks and its mapping go first, even if the
    // new open then fails.
    Close();
    FShareRefused = false;
    const int Flags = (Writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    int Descriptor;
    do {
        CountOSCall(TOSCall::Open);
        Descriptor = ::open(Name.c_str(), Flags);
    } while (Descriptor < 0 && errno == EINTR);
    if (Descriptor < 0) {
        SetLastOSError(errno);
        return false;
    }
    FDescriptor = Descriptor;
    FName = Name;
    FWritable = Writable;
    if (!TakeShareMode(Exclusive)) {
        ::close(FDescriptor);
        FDescriptor = -1;
        FWritable = false;
        return false;
    }
    return true;
}

bool TOSFile::Create(const std::string& Name) {
    Close();
    FShareRefused = false;
    struct stat Status {};
    CountOSCall(TOSCall::Size);
    // Only a file with no write bit at all is refused: 0444 & 0222 is 0, while 0644 & 0222 leaves
    // 0200. When stat fails, as for a name that does not exist yet, the open below decides.
    if (::stat(Name.c_str(), &Status) == 0 && (Status.st_mode & 0222) == 0) {
        // The read-only attribute forbids replacing the file, even for root.
        SetLastOSError(EACCES);
        return false;
    }
    int Descriptor;
    do {
        CountOSCall(TOSCall::Open);
        // O_TRUNC is left out because it would empty the file before the share mode is granted,
        // while another process may still be using it.
        Descriptor = ::open(Name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (Descriptor < 0 && errno == EINTR);
    if (Descriptor < 0) {
        SetLastOSError(errno);
        return false;
    }
    FDescriptor = Descriptor;
    FName = Name;
    // Must be set before TakeShareMode, which otherwise would settle for a read lock and let
    // shared opens in.
    FWritable = true;
    // Empty the file only once no other open holds it.
    bool Ok = TakeShareMode(true);
    if (Ok)
        CountOSCall(TOSCall::Size);
    if (Ok && ::ftruncate(FDescriptor, 0) != 0) {
        SetLastOSError(errno);
        Ok = false;
    }
    if (!Ok) {
        ::close(FDescriptor);
        FDescriptor = -1;
        FWritable = false;
    }
    return Ok;
}

void TOSFile::Close() {
    if (FDescriptor < 0)
        return;
    UnmapHead();
    FHeadTried = false;
    // Closing the descriptor releases the share mode and every range lock.
    CountOSCall(TOSCall::Close);
    ::close(FDescriptor);
    FDescriptor = -1;
    FWritable = false;
    // The kernel's locks went with the descriptor, so the table must be emptied too, or the next
    // file opened through this object would have ranges refused that nobody holds.
    std::lock_guard Guard(FRangeSection);
    FRanges.Clear();
}

namespace {
// File systems whose mappings share the page cache with read and write, so
// that a mapping shows every write of another process at once.
bool MappingIsCoherent(int Descriptor) {
    struct statfs Info {};
    if (::fstatfs(Descriptor, &Info) != 0)
        return false;
    switch (static_cast<unsigned long>(Info.f_type)) {
    case 0xEF53UL:     // ext2/3/4
    case 0x58465342UL: // xfs
    case 0x9123683EUL: // btrfs
    case 0x01021994UL: // tmpfs
    case 0x794C7630UL: // overlayfs
    case 0xF2F52010UL: // f2fs
        return true;
    // On any other file system, network ones included, nothing is mapped and ReadHead goes through
    // ReadAt.
    default: return false;
    }
}
} // namespace

void TOSFile::MapHead() {
    // Set before anything can fail, so an unsuccessful attempt is not repeated on every ReadHead.
    FHeadTried = true;
    struct stat Info {};
    if (!MappingIsCoherent(FDescriptor) || ::fstat(FDescriptor, &Info) != 0 || Info.st_size <= 0)
        return;
    const long Page = ::sysconf(_SC_PAGESIZE);
    if (Page <= 0)
        return;
    void* Head = ::mmap(nullptr, static_cast<size_t>(Page), PROT_READ, MAP_SHARED, FDescriptor, 0);
    if (Head == MAP_FAILED)
        return;
    FHead = static_cast<const uint8_t*>(Head);
    FHeadLength = static_cast<uint64_t>(Page);
    // Only bytes the file really has are served from the mapping. With a 4096-byte page and a
    // 1000-byte file this is 1000, so a ReadHead of 1500 bytes goes to ReadAt, which also sees any
    // growth since.
    FHeadBytes = std::min<uint64_t>(FHeadLength, static_cast<uint64_t>(Info.st_size));
}

// Does nothing harmful when no mapping exists. FHeadTried is left alone: a caller that wants a
// later ReadHead to map again clears it.
void TOSFile::UnmapHead() {
    if (FHead != nullptr)
        ::munmap(const_cast<uint8_t*>(FHead), static_cast<size_t>(FHeadLength));
    FHead = nullptr;
    FHeadBytes = 0;
    FHeadLength = 0;
}

bool TOSFile::ReadFault(uint64_t& NumBytes) {
    const TIOFaultAction Fault = IOFaultAction(ioRead, FName);
    if (Fault == TIOFaultAction::Fail) {
        SetLastOSError(errno);
        return false;
    }
    // Integer halving: 9 bytes become 4, and 1 becomes 0. Any action other than Fail and Short
    // leaves the read as it is.
    if (Fault == TIOFaultAction::Short)
        NumBytes /= 2;
    return true;
}

int64_t TOSFile::ReadHead(void* Buffer, uint64_t NumBytes) {
    if (FDescriptor >= 0 && !FHeadTried)
        MapHead();
    // A closed file also lands here, since it has no mapping, and ReadAt records EBADF. ReadAt
    // consults ReadFault itself, so each request meets fault injection once on either path.
    if (FHead == nullptr || NumBytes > FHeadBytes)
        return ReadAt(Buffer, NumBytes, 0);
    if (!ReadFault(NumBytes))
        return -1;
    std::memcpy(Buffer, FHead, NumBytes);
    return static_cast<int64_t>(NumBytes);
}

int64_t TOSFile::ReadAt(void* Buffer, uint64_t NumBytes, uint64_t Position) {
    if (FDescriptor < 0) {
        SetLastOSError(EBADF);
        return -1;
    }
    if (!ReadFault(NumBytes))
        return -1;
    uint64_t Done = 0;
    auto* Bytes = static_cast<char*>(Buffer);
    // pread may deliver less than asked, so the loop continues until the request is filled or the
    // file ends. Asking for 100 bytes at position 60 of a 100-byte file moves 40, then 0, and
    // returns 40.
    while (Done < NumBytes) {
        CountOSCall(TOSCall::Read);
        const ssize_t N = ::pread(FDescriptor, Bytes + Done, NumBytes - Done, static_cast<off_t>(Position + Done));
        if (N < 0) {
            if (errno == EINTR)
                continue;
            SetLastOSError(errno);
            // An error discards the count of bytes already read, unlike WriteAt, which reports
            // partial progress.
            return -1;
        }
        if (N == 0)
            break;
        Done += static_cast<uint64_t>(N);
    }
    return static_cast<int64_t>(Done);
}

int64_t TOSFile::WriteAt(const void* Buffer, uint64_t NumBytes, uint64_t Position) {
    if (FDescriptor < 0) {
        SetLastOSError(EBADF);
        return -1;
    }
    // Empty writes are not shown to fault injection.
    const TIOFaultAction Fault = NumBytes > 0 ? IOFaultAction(ioWrite, FName) : TIOFaultAction::None;
    if (Fault == TIOFaultAction::Fail) {
        SetLastOSError(errno);
        return -1;
    }
    // A dropped write reports full success although nothing reaches the file.
    if (Fault == TIOFaultAction::Drop)
        return static_cast<int64_t>(NumBytes);
    if (Fault == TIOFaultAction::Short)
        NumBytes /= 2;
    uint64_t Done = 0;
    const auto* Bytes = static_cast<const char*>(Buffer);
    while (Done < NumBytes) {
        CountOSCall(TOSCall::Write);
        const ssize_t N = ::pwrite(FDescriptor, Bytes + Done, NumBytes - Done, static_cast<off_t>(Position + Done));
        if (N < 0) {
            if (errno == EINTR)
                continue;
            SetLastOSError(errno);
            // Bytes already written are in the file, so their count is returned and the caller
            // sees a short write; -1 means that none were written. The error number is recorded
            // either way.
            return Done > 0 ? static_cast<int64_t>(Done) : -1;
        }
        if (N == 0)
            break;
        Done += static_cast<uint64_t>(N);
    }
    return static_cast<int64_t>(Done);
}

bool TOSFile::SetSize(uint64_t Size) {
    if (FDescriptor < 0) {
        SetLastOSError(EBADF);
        return false;
    }
    const TIOFaultAction Fault = IOFaultAction(ioSize, FName);
    // The file keeps its size here, so the mapping stays valid and is left in place.
    if (Fault == TIOFaultAction::Drop)
        return true;
    // A page of the mapping beyond the new end would fault when read.
    if (Size < FHeadBytes) {
        UnmapHead();
        // Lets the next ReadHead map the file again at its new size.
        FHeadTried = false;
    }
    if (Fault != TIOFaultAction::None) {
        SetLastOSError(errno);
        return false;
    }
    int Result;
    do {
        CountOSCall(TOSCall::Size);
        Result = ::ftruncate(FDescriptor, static_cast<off_t>(Size));
    } while (Result != 0 && errno == EINTR);
    if (Result != 0) {
        SetLastOSError(errno);
        return false;
    }
    return true;
}

bool TOSFile::GetSize(uint64_t& Size) {
    struct stat Status {};
    CountOSCall(TOSCall::Size);
    if (FDescriptor < 0 || ::fstat(FDescriptor, &Status) != 0) {
        // Without a descriptor fstat was never called and errno would be stale, hence EBADF.
        SetLastOSError(FDescriptor < 0 ? EBADF : errno);
        return false;
    }
    Size = static_cast<uint64_t>(Status.st_size);
    return true;
}

bool TOSFile::Sync() {
    if (FDescriptor < 0) {
        SetLastOSError(EBADF);
        return false;
    }
    CountOSCall(TOSCall::Sync);
    // fdatasync also writes the metadata needed to read the data back, such as a changed size, but
    // may leave out timestamps.
    if (::fdatasync(FDescriptor) != 0) {
        SetLastOSError(errno);
        return false;
    }
    return true;
}

bool TOSFile::LockRange(uint64_t Offset, uint64_t Length) {
    // Held to the end, so that no other thread can take an overlapping range between the table
    // check and the Add.
    std::lock_guard Guard(FRangeSection);
    if (FDescriptor < 0) {
        SetLastOSError(EBADF);
        return false;
    }
    if (IOFaultAction(ioLock, FName) != TIOFaultAction::None) {
        SetLastOSError(errno);
        return false;
    }
    // The kernel sees no conflict between locks taken through the same open file description and
    // would grant an overlap, so the table has to refuse it. The error is the same as for a range
    // held by another process.
    if (!RangeUsable(Offset, Length) || !FRanges.CanAdd(Offset, Length)) {
        SetLastOSError(EACCES);
        return false;
    }
    if (!SetLock(FDescriptor, F_WRLCK, Offset, Length)) {
        SetLastOSError(errno == EAGAIN ? EACCES : errno);
        return false;
    }
    // Entered only after the kernel granted the lock, so a refused request leaves no trace in the
    // table.
    FRanges.Add(Offset, Length);
    return true;
}

bool TOSFile::UnlockRange(uint64_t Offset, uint64_t Length) {
    std::lock_guard Guard(FRangeSection);
    if (FDescriptor < 0) {
        SetLastOSError(EBADF);
        return false;
    }
    // Part of a lock cannot be released: with 20 bytes locked at offset 100, unlocking 10 bytes
    // there gives EINVAL. A length of 0 would make the kernel release everything from Offset on,
    // the share mode included.
    if (FRanges.LengthAt(Offset) != Length || Length == 0) {
        SetLastOSError(EINVAL);
        return false;
    }
    if (!SetLock(FDescriptor, F_UNLCK, Offset, Length)) {
        SetLastOSError(errno);
        return false;
    }
    // Removed only after the kernel let go; if that call fails, the range still counts as held.
    FRanges.Remove(Offset, Length, true);
    return true;
}

} // namespace larder::os
