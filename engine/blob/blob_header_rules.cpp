// BLOB header rules.
#include "engine/blob/blob_header_rules.h"

#include <cstring>

#include "engine/errors/error_codes.h"

namespace larder {

// Fills in a new BLOB header and judges stored ones, using nothing but the arguments. The version
// check answers with an error code and the soundness check with a bool; raising the error is left
// to the caller.
void InitBlobHeader(TLarderBlobHeader& Header, const TMD5Digest& SignatureDigest) {
    std::memset(&Header, 0, sizeof Header);
    Header.VersionNum = BlobFileVersion;
    Header.FileSignature = SignatureDigest;
    Header.NextEndingBlock = 1;
    Header.IsDirty = 1;
}

uint16_t BlobHeaderVersionError(const TLarderBlobHeader& Header, const TMD5Digest& EngineDigest,
                                const TMD5Digest& StandardDigest) {
    if (Header.VersionNum != BlobFileVersion)
        return Header.VersionNum < 7 ? errWrongVersion : errInvalidTableFile;
    if (!(Header.FileSignature == EngineDigest) && !(Header.FileSignature == StandardDigest))
        return errInvalidTableFile;
    return 0;
}

bool BlobHeaderIsSound(const TLarderBlobHeader& Header, uint64_t FileSize, int32_t BlockSize) {
    // Appending at block 0 or below would write over the header.
    if (Header.NextEndingBlock < 1)
        return false;
    if (Header.NextEndingBlock == 1)
        return Header.NextFreeBlock == 0;
    // A 2048-byte file with a 512-byte header and 512-byte blocks gives (2048 - 512) / 512 = 3, so
    // NextFreeBlock may be 0 to 3. The size test prevents unsigned wraparound and division by
    // zero.
    const uint64_t Blocks =
        (FileSize > BlobHeaderSize && BlockSize > 0) ? (FileSize - BlobHeaderSize) / uint64_t(BlockSize) : 0;
    return Header.NextFreeBlock >= 0 && uint64_t(Header.NextFreeBlock) <= Blocks;
}

} // namespace larder
