// Blowfish against the published ECB, variable-key and CBC vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/crypto/blowfish.h"

namespace larder {
namespace {

// Takes two digits at a time, so F0E1 gives the bytes F0 and E1. An odd last digit is dropped, and
// an empty string gives no bytes. A pair that does not begin with a hex digit makes stoul throw.
std::vector<uint8_t> FromHex(const std::string& Hex) {
    std::vector<uint8_t> Bytes;
    for (size_t I = 0; I + 1 < Hex.size(); I += 2)
        Bytes.push_back(static_cast<uint8_t>(std::stoul(Hex.substr(I, 2), nullptr, 16)));
    return Bytes;
}

// Reads the digits as one number, the first digit highest, which is the block layout that Encipher
// and Decipher use.
uint64_t FromHex64(const std::string& Hex) { return std::stoull(Hex, nullptr, 16); }

// Builds a context on the heap and runs the key setup on it. An empty vector passes length 0 and
// possibly a null pointer, so the setup must not read the key in that case.
std::unique_ptr<TLarderBlowfishContext> Keyed(const std::vector<uint8_t>& Key) {
    auto Context = std::make_unique<TLarderBlowfishContext>();
    BlowfishKeySetup(*Context, Key.data(), Key.size());
    return Context;
}

// Splits the block into halves, lets the cipher replace both in place and joins them again. The
// high half is L: 0123456789ABCDEF gives L = 01234567 and R = 89ABCDEF. The context is const, so
// one key setup serves many blocks and no chaining takes part.
uint64_t Encipher(const TLarderBlowfishContext& Context, uint64_t Block) {
    uint32_t L = static_cast<uint32_t>(Block >> 32), R = static_cast<uint32_t>(Block);
    BlowfishEncipher(Context, L, R);
    return (uint64_t{L} << 32) | R;
}

// Uses the same split and the same key schedule as Encipher, so it must give back the block that
// Encipher was given.
uint64_t Decipher(const TLarderBlowfishContext& Context, uint64_t Block) {
    uint32_t L = static_cast<uint32_t>(Block >> 32), R = static_cast<uint32_t>(Block);
    BlowfishDecipher(Context, L, R);
    return (uint64_t{L} << 32) | R;
}

// The starting tables hold the fractional digits of pi in hexadecimal, running through the P words
// and on into the S boxes. Checking the first and last entry of each table catches a lost or
// shifted word, though not a wrong digit in between.
TEST(BlowfishTest, InitialScheduleIsPi) {
    EXPECT_EQ(BlowfishInitialP[0], 0x243F6A88u);
    EXPECT_EQ(BlowfishInitialP[17], 0x8979FB1Bu);
    EXPECT_EQ(BlowfishInitialS[0][0], 0xD1310BA6u);
    EXPECT_EQ(BlowfishInitialS[3][255], 0x3AC372E6u);
}

TEST(BlowfishTest, PublishedEcbVectors) {
    struct TCase {
        const char* Key;
        const char* Plain;
        const char* Cipher;
    };
    const TCase Cases[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
        {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
        {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
        {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
        {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
        {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
        {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
        {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
        {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
        {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
        {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
        {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
        {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
        {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
        {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
        {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
        {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
        {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
        {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
        {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
        {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
        {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
        {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
        {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
        {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
    };
    // Each vector is tested in both directions. Decipher starts from the published ciphertext and
    // not from the result of Encipher, so an error shared by the two cannot cancel out.
    for (const TCase& C : Cases) {
        const auto Context = Keyed(FromHex(C.Key));
        EXPECT_EQ(Encipher(*Context, FromHex64(C.Plain)), FromHex64(C.Cipher)) << "key " << C.Key;
        EXPECT_EQ(Decipher(*Context, FromHex64(C.Cipher)), FromHex64(C.Plain)) << "key " << C.Key;
    }
}

TEST(BlowfishTest, PublishedVariableKeyLengthVectors) {
    // 24 bytes; the test keys the cipher with each prefix of it, from 1 byte to all 24.
    const auto FullKey = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    const char* Ciphers[] = {
        "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
        "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
        "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
        "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
        "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
    };
    // The list holds one ciphertext per key length, with length 1 at index 0. A longer key needs
    // more entries, or the index runs past the end.
    for (size_t Length = 1; Length <= FullKey.size(); ++Length) {
        // Short keys are repeated over the key schedule, so lengths that are not a multiple of
        // four check that the repetition runs on across word borders. The cast gives the iterator
        // the signed offset it expects.
        const auto Context = Keyed({FullKey.begin(), FullKey.begin() + static_cast<long>(Length)});
        EXPECT_EQ(Encipher(*Context, 0xFEDCBA9876543210ull), FromHex64(Ciphers[Length - 1])) << "key length " << Length;
    }
}

TEST(BlowfishTest, TextKeys) {
    const std::string Alphabet = "abcdefghijklmnopqrstuvwxyz";
    // The braces hold two iterators, which cannot convert to bytes, so the vector is built from
    // the range: 26 key bytes with no terminating zero.
    const auto A = Keyed({Alphabet.begin(), Alphabet.end()});
    uint64_t Plain;
    std::memcpy(&Plain, "BLOWFISH", 8);
    // memcpy on a little-endian machine puts the first letter in the lowest byte. The swap moves B
    // to the top, so that L holds BLOW and R holds FISH.
    EXPECT_EQ(Encipher(*A, __builtin_bswap64(Plain)), 0x324ED0FEF413A203ull);

    const std::string Galt = "Who is John Galt?";
    const auto G = Keyed({Galt.begin(), Galt.end()});
    EXPECT_EQ(Encipher(*G, 0xFEDCBA9876543210ull), 0xCC91732B8022F684ull);
}

TEST(BlowfishTest, PublishedCbcVectorBothWays) {
    const auto Context = Keyed(FromHex("0123456789ABCDEFF0E1D2C3B4A59687"));
    const auto IV = FromHex("FEDCBA9876543210");
    std::vector<uint8_t> Buffer(32, 0);
    // 28 characters. The copy below takes the terminating zero too, 29 bytes in all, and the last
    // three bytes of the buffer stay zero to fill the fourth block.
    const char Text[] = "7654321 Now is the time for ";
    std::memcpy(Buffer.data(), Text, sizeof(Text));
    const std::vector<uint8_t> Plain = Buffer;
    const auto Expected = FromHex("6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");

    // The starting vector goes straight into Chain, and it has to go in after the key setup, which
    // clears that field.
    std::memcpy(Context->Chain, IV.data(), 8);
    // The length is counted in blocks: 4 blocks of 8 bytes make up the 32-byte buffer.
    BlowfishEncryptCBC(*Context, Buffer.data(), 4);
    EXPECT_EQ(Buffer, Expected);
    // Chain is left holding the last ciphertext block, at offset 24, so that another call could
    // carry on from there.
    EXPECT_EQ(0, std::memcmp(Context->Chain, Expected.data() + 24, 8)) << "chain is the last ciphertext";

    // Deciphering in pairs and singly (odd counts) must agree.
    for (size_t First : {0u, 1u, 2u, 3u, 4u}) {
        std::vector<uint8_t> Work = Expected;
        // Each round has to load the vector again, since the calls before it have moved Chain on.
        std::memcpy(Context->Chain, IV.data(), 8);
        BlowfishDecryptCBC(*Context, Work.data(), First);
        BlowfishDecryptCBC(*Context, Work.data() + First * 8, 4 - First);
        EXPECT_EQ(Work, Plain) << "split after block " << First;
    }
}

TEST(BlowfishTest, EmptyKeyLeavesThePiScheduleUnmixed) {
    // Mixing in zero bytes changes nothing, so an empty key must key exactly
    // like an all-zero one, rather than reading past the key.
    const auto Empty = Keyed({});
    const auto Zeros = Keyed({0, 0, 0, 0});
    // Compares the whole context byte by byte, so a difference anywhere in the schedule or the
    // chaining fields counts.
    EXPECT_EQ(0, std::memcmp(Empty.get(), Zeros.get(), sizeof(TLarderBlowfishContext)));
    EXPECT_EQ(Decipher(*Empty, Encipher(*Empty, 0x0123456789ABCDEFull)), 0x0123456789ABCDEFull);
}

TEST(BlowfishTest, KeySetupClearsVectorAndChain) {
    TLarderBlowfishContext Context;
    // Fills the context with a value other than zero first, so that fields the setup fails to
    // clear would show up.
    std::memset(&Context, 0xAB, sizeof(Context));
    const uint8_t Key[16] = {1, 2, 3};
    BlowfishKeySetup(Context, Key, sizeof(Key));
    const uint8_t Zero[8] = {};
    // Both fields must be zero after setup, so a context that is keyed again carries nothing over
    // from earlier messages. Callers that use chaining must load their starting vector afterwards,
    // as the CBC test does.
    EXPECT_EQ(0, std::memcmp(Context.IV, Zero, 8));
    EXPECT_EQ(0, std::memcmp(Context.Chain, Zero, 8));
}

} // namespace
} // namespace larder
