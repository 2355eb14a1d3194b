// BLOB header rules.
#include "engine/core/blob_header_rules.h"

#include <cstring>

#include "engine/core/error_codes.h"

namespace larder {

// Fills in the header of a new BLOB file and checks an existing one, first its version and
// signature and then whether its block numbers fit the file.
void InitBlobHeader(TLarderBlobHeader& Header, const uint8_t (&SignatureDigest)[16]) {
    std::memset(&Header, 0, sizeof Header);
    Header.VersionNum = BlobFileVersion;
    std::memcpy(Header.FileSignature, SignatureDigest, sizeof Header.FileSignature);
    Header.NextEndingBlock = 1;
    Header.IsDirty = 1;
}

uint16_t BlobHeaderVersionError(const TLarderBlobHeader& Header, const uint8_t (&EngineDigest)[16],
                                const uint8_t (&StandardDigest)[16]) {
    // Versions below 7 are reported as a wrong version, other mismatches as an invalid file.
    if (Header.VersionNum != BlobFileVersion) return Header.VersionNum < 7 ? errWrongVersion : errInvalidTableFile;
    if (std::memcmp(Header.FileSignature, EngineDigest, 16) != 0 &&
        std::memcmp(Header.FileSignature, StandardDigest, 16) != 0)
        return errInvalidTableFile;
    return 0;
}

bool BlobHeaderIsSound(const TLarderBlobHeader& Header, uint64_t FileSize, int32_t BlockSize) {
    // Appending at block 0 or below would write over the header.
    if (Header.NextEndingBlock < 1) return false;
    if (Header.NextEndingBlock == 1) return Header.NextFreeBlock == 0;
    // A file no longer than its header, or a block size of 0 or less, counts as no blocks. This
    // avoids unsigned wraparound and division by zero, and then only a free block of 0 passes.
    const uint64_t Blocks = (FileSize > BlobHeaderSize && BlockSize > 0) ? (FileSize - BlobHeaderSize) / uint64_t(BlockSize) : 0;
    return Header.NextFreeBlock >= 0 && uint64_t(Header.NextFreeBlock) <= Blocks;
}

} // namespace larder
