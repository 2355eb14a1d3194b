// The rules a BLOB file header must follow: a new header, the version and
// signature accepted at open, and the consistency checked with header checks.
#pragma once

#include <cstdint>

#include "engine/types/blob_header.h"

namespace larder {

// A header for a new, empty BLOB file carrying the given signature digest.
void InitBlobHeader(TLarderBlobHeader& Header, const TMD5Digest& SignatureDigest);

// 0 when the version is 6 and the signature is the engine's or the standard
// one; else errWrongVersion for an older version and errInvalidTableFile for a newer version or a
// foreign signature.
uint16_t BlobHeaderVersionError(const TLarderBlobHeader& Header, const TMD5Digest& EngineDigest,
                                const TMD5Digest& StandardDigest);

// The header checks: NextEndingBlock at least 1 and NextFreeBlock 0 for an
// empty file, else between 0 and the blocks in the file.
bool BlobHeaderIsSound(const TLarderBlobHeader& Header, uint64_t FileSize, int32_t BlockSize);

} // namespace larder
