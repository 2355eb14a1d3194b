// The byte offsets and lengths of the engine's byte-range locks. Every process
// derives the same values, which is what makes their locks meet.
#pragma once

#include <cstdint>
#include <limits>

namespace larder {

inline constexpr int64_t DefaultMaximumFileSize = 128'000'000'000;
inline constexpr int32_t DefaultMaximumNumRecords = 1'000'000'000;
// Tables a lock file can number, and so the transaction bytes it reserves.
inline constexpr int64_t MaximumLockFileTables = 4096;

struct TLarderLockConstants {
    int64_t FileLockByte = 0;
    int64_t RecordLockByte = 0;
    int64_t FileLockRange = 0;
    int64_t TransLockRange = 0;
    int64_t ReadLockRange = 0;
    int64_t WriteLockRange = 0;
    int64_t TransWriteLockRange = 0;
    int64_t RecordLockRange = 0;
    int64_t TransLockByte = 0;
    int64_t ReadLockByte = 0;
    int64_t WriteLockByte = 0;
    int64_t TransWriteLockByte = 0;
    int64_t SemaphoreLockByte = 0;
    int64_t SemaphoreLockRange = 0;

    bool operator==(const TLarderLockConstants&) const = default;

    // The ranges are stacked downwards from the largest signed offset: the
    // lock-file slots, one transaction byte per table, the read/write ranges
    // of the tables; in a data file the record bytes and below them the
    // semaphores.
    static constexpr TLarderLockConstants Compute(int32_t MaximumNumRecords) {
        TLarderLockConstants C;
        C.FileLockByte = std::numeric_limits<int64_t>::max();
        C.RecordLockByte = std::numeric_limits<int64_t>::max();
        C.FileLockRange = 65535;
        C.TransLockRange = MaximumLockFileTables;
        C.ReadLockRange = 65535;
        C.WriteLockRange = 65535;
        C.TransWriteLockRange = MaximumLockFileTables * C.WriteLockRange;
        C.RecordLockRange = MaximumNumRecords;
        C.TransLockByte = C.FileLockByte - C.FileLockRange;
        C.ReadLockByte = C.TransLockByte - C.TransLockRange;
        C.WriteLockByte = C.ReadLockByte;
        C.TransWriteLockByte = C.ReadLockByte;
        C.SemaphoreLockByte = C.RecordLockByte - C.RecordLockRange;
        C.SemaphoreLockRange = 1024;
        return C;
    }
};

} // namespace larder
