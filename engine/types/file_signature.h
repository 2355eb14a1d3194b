// The standard engine signature that table files carry when the application
// sets no signature of its own.
#pragma once

#include "engine/types/md5_digest.h"

namespace larder {

// The digest of the empty (standard) engine signature, in file order.
inline constexpr TMD5Digest StandardSignatureDigest = {
    {0x8A, 0xBE, 0x8E, 0x59, 0x23, 0x64, 0xCB, 0x40, 0x3D, 0x71, 0xD2, 0xE3, 0xBC, 0x64, 0xD0, 0x01}};

} // namespace larder
