// BLOB header rules: a new header, versions and signatures, header checks.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/blob/blob_header_rules.h"
#include "engine/errors/error_codes.h"

namespace larder {
namespace {

constexpr TMD5Digest Standard = {
    {0x8A, 0xBE, 0x8E, 0x59, 0x23, 0x64, 0xCB, 0x40, 0x3D, 0x71, 0xD2, 0xE3, 0xBC, 0x64, 0xD0, 0x01}};
constexpr TMD5Digest Custom = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
// Matches neither accepted signature, while Standard and Custom are both valid.
constexpr TMD5Digest Foreign = {{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}};

TEST(BlobHeaderRules, NewHeaderBytes) {
    TLarderBlobHeader H;
    // Fills the header with a nonzero byte first, so any byte InitBlobHeader fails to set shows up
    // in the comparison of all 512.
    std::memset(&H, 0xEE, sizeof H);
    InitBlobHeader(H, Custom);
    uint8_t Bytes[512];
    std::memcpy(Bytes, &H, 512);
    uint8_t Expected[512] = {};
    Expected[8] = 6;
    std::memcpy(Expected + 9, Custom.Bytes, 16);
    Expected[29] = 1; // NextEndingBlock
    Expected[33] = 1; // IsDirty
    EXPECT_EQ(std::memcmp(Bytes, Expected, 512), 0);
}

// Version 6 passes with either known signature. Lower versions give errWrongVersion, higher ones
// errInvalidTableFile.
TEST(BlobHeaderRules, VersionAndSignature) {
    struct Case {
        uint8_t Version;
        const TMD5Digest& Signature;
        uint16_t Error;
    };
    const Case Cases[] = {
        {6, Standard, 0},
        {6, Custom, 0},
        {6, Foreign, errInvalidTableFile},
        {5, Standard, errWrongVersion},
        {0, Standard, errWrongVersion},
        {7, Standard, errInvalidTableFile},
        {255, Custom, errInvalidTableFile},
    };
    for (const Case& C : Cases) {
        TLarderBlobHeader H;
        InitBlobHeader(H, C.Signature);
        // Set after InitBlobHeader, which writes version 6 itself.
        H.VersionNum = C.Version;
        EXPECT_EQ(BlobHeaderVersionError(H, Custom, Standard), C.Error) << int(C.Version);
    }
}

// A free block must be below NextEndingBlock, with 0 for none, and NextEndingBlock must be at
// least 1.
TEST(BlobHeaderRules, HeaderChecks) {
    struct Case {
        const char* Name;
        int32_t NextEnding, NextFree;
        uint64_t FileSize;
        bool Sound;
    };
    // 2048 bytes: the header and blocks 1 to 3, so NextEndingBlock is 4 and 3 is the highest valid
    // free block. The short file of 1636 bytes holds only 100 bytes of block 3, so a free chain
    // starting there is refused.
    const uint64_t ThreeBlocks = 512 + 3 * 512;
    const Case Cases[] = {
        {"empty file", 1, 0, 512, true},
        {"empty file with a free block", 1, 1, 512, false},
        {"free chain at the last block", 4, 3, ThreeBlocks, true},
        {"free chain empty", 4, 0, ThreeBlocks, true},
        {"free chain beyond the file", 4, 4, ThreeBlocks, false},
        {"free chain negative", 4, -1, ThreeBlocks, false},
        {"free chain beyond a short file", 4, 3, 512 + 2 * 512 + 100, false},
        {"next ending zero", 0, 0, ThreeBlocks, false},
        {"next ending negative", -5, 0, ThreeBlocks, false},
    };
    for (const Case& C : Cases) {
        TLarderBlobHeader H;
        InitBlobHeader(H, Standard);
        H.NextEndingBlock = C.NextEnding;
        H.NextFreeBlock = C.NextFree;
        EXPECT_EQ(BlobHeaderIsSound(H, C.FileSize, 512), C.Sound) << C.Name;
    }
}

} // namespace
} // namespace larder
