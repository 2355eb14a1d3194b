// MD5 against the RFC 1321 suite, and incremental hashing across block edges.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/crypto/md5.h"

namespace larder {
namespace {

std::string Hex(const TMD5Digest& D) {
    std::string S;
    // Room for two digits and the terminating zero.
    char Buf[3];
    for (uint8_t B : D.Bytes) {
        // The leading zero matters: 0x0c must print as "0c", or the text would be shorter than 32
        // digits.
        std::snprintf(Buf, sizeof(Buf), "%02x", B);
        S += Buf;
    }
    return S;
}

TEST(MD5Test, RFC1321Suite) {
    struct TCase {
        const char* Text;
        const char* Digest;
    };
    const TCase Cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const TCase& C : Cases) {
        // Both overloads are run on each text, so the view and the pointer with length must agree.
        EXPECT_EQ(Hex(MD5Digest(std::string_view(C.Text))), C.Digest) << '"' << C.Text << '"';
        const std::string Text(C.Text);
        EXPECT_EQ(Hex(MD5Digest(Text.data(), Text.size())), C.Digest) << '"' << C.Text << '"';
    }
}

TEST(MD5Test, MillionAsInUnevenPieces) {
    const std::string Piece(997, 'a');
    TLarderMD5 Hash;
    size_t Left = 1000000;
    for (size_t I = 1; Left > 0; ++I) {
        const size_t Take = std::min({Left, Piece.size(), I * 7 % 130});
        Hash.Update(Piece.data(), Take);
        Left -= Take;
    }
    EXPECT_EQ(Hex(Hash.Final()), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(MD5Test, SplitUpdatesMatchOneShotAroundPaddingEdges) {
    // Lengths around the 56-byte padding limit and the 64-byte block.
    std::vector<uint8_t> Data(200);
    // 31 is odd, so the 200 bytes all differ and a lost or swapped one changes the digest.
    for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<uint8_t>(I * 31 + 7);
    // 55 bytes, the 0x80 marker and the 8-byte length fill 64 exactly; 56 needs a further block.
    // 119 and 120 repeat that edge one block later.
    for (size_t Length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
        const TMD5Digest Whole = MD5Digest(Data.data(), Length);
        // Split 0 makes the first update empty; length 65 with split 65 makes the second one
        // empty.
        for (size_t Split = 0; Split <= Length; Split += 13) {
            TLarderMD5 Hash;
            Hash.Update(Data.data(), Split);
            Hash.Update(Data.data() + Split, Length - Split);
            EXPECT_EQ(Hash.Final(), Whole) << "length " << Length << " split " << Split;
        }
    }
}

TEST(MD5Test, FinalStartsOver) {
    TLarderMD5 Hash;
    Hash.Update("abc", 3);
    EXPECT_EQ(Hex(Hash.Final()), "900150983cd24fb0d6963f7d28e17f72");
    // No reset is called, so a state left over from "abc" would give the digest of "abca".
    Hash.Update("a", 1);
    EXPECT_EQ(Hex(Hash.Final()), "0cc175b9c0f1b6a831c399e269772661");
}

} // namespace
} // namespace larder
