// Checking the lock file with the same rules the lock manager reads it by.
#include "engine/check/lock_file_check.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/types/lock_constants.h"
#include "engine/types/lock_file_header.h"

namespace larder::tool {

// Reads the whole lock file into memory, copies out its header and then steps through the table
// list, where an entry is a length byte followed by that many bytes of name. The list length is
// tested against its lower and upper bounds before the walk, because the walk indexes the bytes by
// it. The first problem found ends the check, so at most one line comes back.
std::vector<std::string> CheckLockFile(const std::string& FileName) {
    std::vector<std::string> Problems;
    std::ifstream In(FileName, std::ios::binary);
    if (!In)
        return Problems;
    const std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    const std::string Where = "lock file " + FileName + ": ";
    TLarderLockFileHeader Header{};
    if (Bytes.size() < sizeof Header)
        return Problems; // the next open fills it afresh
    std::memcpy(&Header, Bytes.data(), sizeof Header);
    if (Header.ListLength < LockFileListLengthSize) {
        Problems.push_back(Where + "table list length " + std::to_string(Header.ListLength) + " below " +
                           std::to_string(LockFileListLengthSize));
        return Problems;
    }
    const uint64_t ListBytes = Header.ListLength - LockFileListLengthSize;
    const uint64_t MaximumListBytes = uint64_t(MaximumLockFileTables) * (1 + LockFileMaxNameLength);
    // The subtraction cannot wrap, as a file shorter than the header has already returned.
    if (ListBytes > MaximumListBytes || ListBytes > Bytes.size() - sizeof Header) {
        Problems.push_back(Where + "table list of " + std::to_string(ListBytes) + " bytes does not fit the file");
        return Problems;
    }
    uint64_t P = sizeof Header;
    const uint64_t End = sizeof Header + ListBytes;
    int64_t Count = 0;
    while (P < End) {
        const uint64_t Length = Bytes[P];
        // With End at 100, an entry at 90 of length 9 ends exactly there; length 10 is reported.
        if (P + 1 + Length > End) {
            Problems.push_back(Where + "table list entry " + std::to_string(Count + 1) + " ends beyond the list");
            break;
        }
        // The byte limit alone does not bound the count, since short names let more entries fit.
        if (++Count > MaximumLockFileTables) {
            Problems.push_back(Where + "more than " + std::to_string(MaximumLockFileTables) + " tables listed");
            break;
        }
        P += 1 + Length;
    }
    return Problems;
}

} // namespace larder::tool
