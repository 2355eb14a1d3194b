// Handle bookkeeping shared by disk and memory files.
#include "engine/files/file.h"

#include <algorithm>

namespace larder {

// Keeps the handles of one shared file, each with its own position, in a vector sorted by handle
// number that is searched by halves. Seek only records a position; the transfers of the derived
// kinds start from it.
TLarderFile::TLarderFile(TLarderEngineBase& EngineManager, std::string FileName)
    : FEngineManager(EngineManager),
      FFileName(std::move(FileName)) {
    FHandlesList.reserve(64);
}

TLarderFile::~TLarderFile() = default;

void TLarderFile::SetOpenFlags(bool Exclusive, bool Temporary, bool Hidden) {
    FExclusive = Exclusive;
    FTemporary = Temporary;
    FHidden = Hidden;
}

int32_t TLarderFile::IssueHandle() {
    // Handles are issued in ascending order, so the list stays sorted.
    ++FUseCount;
    ++FLastHandle;
    // Numbers are not reused: after 1, 2 and 3, releasing 2 makes the next handle 4, still the
    // largest.
    FHandlesList.push_back(THandleRecord{FLastHandle, 0});
    return FLastHandle;
}

TLarderFile::THandleRecord* TLarderFile::FindHandle(int32_t FileHandle) {
    auto It = std::lower_bound(FHandlesList.begin(), FHandlesList.end(), FileHandle,
                               [](const THandleRecord& R, int32_t H) { return R.Handle < H; });
    if (It == FHandlesList.end() || It->Handle != FileHandle)
        return nullptr;
    return &*It;
}

bool TLarderFile::ReleaseHandle(int32_t FileHandle) {
    THandleRecord* Record = FindHandle(FileHandle);
    if (Record == nullptr)
        return false;
    // Erasing shifts later records, so pointers from FindHandle must not be kept across it.
    FHandlesList.erase(FHandlesList.begin() + (Record - FHandlesList.data()));
    --FUseCount;
    return true;
}

int64_t TLarderFile::ReadHead(int32_t FileHandle, void* Buffer, uint32_t NumBytes) {
    // Held over both steps so that no other thread moves the handle in between; Seek locks it
    // again, which the recursive mutex allows.
    std::lock_guard Guard(FFileSection);
    if (Seek(FileHandle, 0, soFromBeginning) < 0)
        return -1;
    return Read(FileHandle, Buffer, NumBytes);
}

int64_t TLarderFile::Seek(int32_t FileHandle, int64_t Position, int From) {
    std::lock_guard Guard(FFileSection);
    THandleRecord* Record = FindHandle(FileHandle);
    if (Record == nullptr)
        return -1;
    int64_t Base = 0;
    if (From == soFromCurrent)
        Base = static_cast<int64_t>(Record->Position);
    else if (From == soFromEnd)
        Base = static_cast<int64_t>(GetFileSize());
    // With a size of 100, -20 from the end gives 80. A target beyond the end is accepted, while
    // one below 0 leaves the position unchanged.
    const int64_t Target = Base + Position;
    if (Target < 0)
        return -1;
    Record->Position = static_cast<uint64_t>(Target);
    return Target;
}

} // namespace larder
