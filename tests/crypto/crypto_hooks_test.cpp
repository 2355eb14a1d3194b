// Buffer encryption, the password check value, the callback hooks and the
// zlib glue.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/crypto/blowfish.h"
#include "engine/crypto/crypto_hooks.h"
#include "engine/crypto/md5.h"
#include "engine/managers/engine_manager.h"
#include "tests/helpers/error_of.h"

namespace larder {
namespace {

// The generator is seeded, so the same Size and Seed give the same bytes on each run, and a
// shorter result is a prefix of a longer one with the same seed. Tests that need differing data
// must pass another Seed.
std::vector<uint8_t> Pattern(size_t Size, uint32_t Seed = 1) {
    std::mt19937 Random(Seed);
    std::vector<uint8_t> Bytes(Size);
    for (uint8_t& B : Bytes) B = static_cast<uint8_t>(Random());
    return Bytes;
}

// The key is the 16-byte MD5 digest of the password, not its text. CryptoInit fills Data, and
// returning it by value gives the caller a context with a chain of its own.
TLarderCipherData KeyedWith(TLarderCryptoHooks& Hooks, std::string_view Password) {
    const TMD5Digest Key = MD5Digest(Password);
    TLarderCipherData Data;
    Hooks.CryptoInit(Key.Bytes, sizeof(Key.Bytes), Data);
    return Data;
}

// Reads the opaque bytes in place, without a copy. The reference holds only while Data lives and
// is not resized, and Data must come from the built-in init; the toy cipher's one-byte context
// would be far too short.
const TLarderBlowfishContext& AsContext(const TLarderCipherData& Data) {
    return *reinterpret_cast<const TLarderBlowfishContext*>(Data.data());
}

// --- Buffers ---

TEST(CryptoHooksTest, InitGivesAKeyedContextWithZeroVectorAndChain) {
    TLarderCryptoHooks Hooks;
    const TLarderCipherData Data = KeyedWith(Hooks, "secret");
    ASSERT_EQ(Data.size(), CipherContextSize);
    const uint8_t Zero[16] = {};
    // The first 16 bytes are the vector followed by the running chain, 8 bytes for one block in
    // each.
    EXPECT_EQ(0, std::memcmp(Data.data(), Zero, 16));
    // A first subkey equal to the initial table would mean that the key was never mixed in.
    EXPECT_NE(AsContext(Data).P[0], BlowfishInitialP[0]);
}

TEST(CryptoHooksTest, BufferIsOneChainFromTheZeroVector) {
    TLarderCryptoHooks Hooks;
    TLarderCipherData Data = KeyedWith(Hooks, "secret");
    const std::vector<uint8_t> Plain = Pattern(16);

    std::vector<uint8_t> First = Plain, Second = Plain;
    Hooks.Encrypt(Data, First.data(), 16);
    // The same context is used again with no reset in between. If Encrypt left the chain at the
    // last cipher block, Second would start from that value and differ from First.
    Hooks.Encrypt(Data, Second.data(), 16);
    EXPECT_EQ(First, Second) << "the chain restarts for every buffer";
    EXPECT_NE(First, Plain);

    // Block 2 is chained to block 1: E(P2 xor C1), not E(P2).
    auto Block = [](const uint8_t* P) {
        // Builds the big-endian value of a block: bytes 01 02 03 04 05 06 07 08 become
        // 0x0102030405060708. The high half is later the left word of the cipher and the low half
        // the right one, so this byte order must match the engine's.
        return (uint64_t{P[0]} << 56) | (uint64_t{P[1]} << 48) | (uint64_t{P[2]} << 40) | (uint64_t{P[3]} << 32) |
               (uint64_t{P[4]} << 24) | (uint64_t{P[5]} << 16) | (uint64_t{P[6]} << 8) | P[7];
    };
    auto Encipher = [&](uint64_t B) {
        uint32_t L = static_cast<uint32_t>(B >> 32), R = static_cast<uint32_t>(B);
        // L and R are changed in place. This is the bare block cipher with no chaining, which lets
        // the expected values below be built without the code under test.
        BlowfishEncipher(AsContext(Data), L, R);
        return (uint64_t{L} << 32) | R;
    };
    // The first block is xored with the zero vector, which changes nothing, so plain enciphering
    // gives the expected value.
    EXPECT_EQ(Block(First.data()), Encipher(Block(Plain.data())));
    EXPECT_EQ(Block(First.data() + 8), Encipher(Block(Plain.data() + 8) ^ Block(First.data())));
}

TEST(CryptoHooksTest, SingleBlocksChainUntilReset) {
    TLarderCryptoHooks Hooks;
    TLarderCipherData Data = KeyedWith(Hooks, "secret");
    const std::vector<uint8_t> Plain = Pattern(16);
    std::vector<uint8_t> Whole = Plain;
    // Encrypt leaves the chain reset, so the block calls below start from the zero vector as this
    // buffer did.
    Hooks.Encrypt(Data, Whole.data(), 16);

    std::vector<uint8_t> ByBlocks = Plain;
    Hooks.EncryptBlock(Data, ByBlocks.data());
    // EncryptBlock does not reset, so this block is chained to the cipher block of the call
    // before, just as inside a buffer.
    Hooks.EncryptBlock(Data, ByBlocks.data() + 8);
    EXPECT_EQ(ByBlocks, Whole);
    // After encrypting, the chain holds the second cipher block. Decryption has to start from the
    // same zero vector as encryption did, or the first block would come back xored with the wrong
    // value.
    Hooks.CryptoReset(Data);
    Hooks.DecryptBlock(Data, ByBlocks.data());
    Hooks.DecryptBlock(Data, ByBlocks.data() + 8);
    Hooks.CryptoReset(Data);
    EXPECT_EQ(ByBlocks, Plain);
}

TEST(CryptoHooksTest, TailAfterTheLastWholeBlockStaysClear) {
    TLarderCryptoHooks Hooks;
    TLarderCipherData Data = KeyedWith(Hooks, "secret");
    const std::vector<uint8_t> Plain = Pattern(100);
    std::vector<uint8_t> Buffer = Plain;
    Hooks.Encrypt(Data, Buffer.data(), 100);
    // 100 bytes are 12 whole blocks and 4 bytes over, so offsets 96 to 99 must keep their plain
    // values.
    EXPECT_TRUE(std::equal(Buffer.begin() + 96, Buffer.end(), Plain.begin() + 96));
    // Checks the blocks one by one, since comparing whole buffers would pass even if a single
    // block had been enciphered.
    for (size_t Block = 0; Block < 12; ++Block)
        EXPECT_NE(0, std::memcmp(Buffer.data() + Block * 8, Plain.data() + Block * 8, 8)) << "block " << Block;
    Hooks.Decrypt(Data, Buffer.data(), 100);
    EXPECT_EQ(Buffer, Plain);
}

TEST(CryptoHooksTest, DecryptUndoesEncryptForEverySize) {
    TLarderCryptoHooks Hooks;
    TLarderCipherData Data = KeyedWith(Hooks, "secret");
    std::vector<size_t> Sizes;
    // Sizes 0 to 40 cover zero to five whole blocks with each possible tail of 0 to 7 bytes; 4096
    // adds a long chain.
    for (size_t Size = 0; Size <= 40; ++Size) Sizes.push_back(Size);
    Sizes.push_back(4096);
    for (size_t Size : Sizes) {
        const std::vector<uint8_t> Plain = Pattern(Size, static_cast<uint32_t>(Size));
        std::vector<uint8_t> Buffer = Plain;
        Hooks.Encrypt(Data, Buffer.data(), static_cast<uint32_t>(Size));
        // Below 8 bytes there is no whole block, so encryption has nothing to change and the plain
        // content stays readable. From 8 bytes on, at least the first block must differ.
        if (Size < 8)
            EXPECT_EQ(Buffer, Plain) << "a buffer under one block is left alone, size " << Size;
        else
            EXPECT_NE(Buffer, Plain) << "size " << Size;
        Hooks.Decrypt(Data, Buffer.data(), static_cast<uint32_t>(Size));
        EXPECT_EQ(Buffer, Plain) << "size " << Size;
    }
}

TEST(CryptoHooksTest, DifferentKeysGiveDifferentBytes) {
    TLarderCryptoHooks Hooks;
    // The passwords differ in the case of one letter. Their digests, and so the keys, still
    // differ.
    TLarderCipherData One = KeyedWith(Hooks, "secret"), Other = KeyedWith(Hooks, "Secret");
    std::vector<uint8_t> A = Pattern(64), B = A;
    Hooks.Encrypt(One, A.data(), 64);
    Hooks.Encrypt(Other, B.data(), 64);
    EXPECT_NE(A, B);
}

TEST(CryptoHooksTest, ContextOfTheWrongSizeIsRefused) {
    TLarderCryptoHooks Hooks;
    // A context that never went through CryptoInit has no bytes. The call must throw before
    // reading a key schedule from it.
    TLarderCipherData Empty;
    uint8_t Buffer[16] = {};
    EXPECT_THROW(Hooks.Encrypt(Empty, Buffer, 16), std::invalid_argument);
}

// --- Password check value ---

TEST(CryptoHooksTest, PasswordCheckValueIsTheEncipheredDigest) {
    TLarderCryptoHooks Hooks;
    TLarderCipherData Data = KeyedWith(Hooks, "Quor");
    const TMD5Digest Digest = MD5Digest(std::string_view("Quor"));
    const TMD5Digest Check = MakePasswordCheckValue(Hooks, Data, Digest);
    EXPECT_NE(Check, Digest);
    // The same context serves both calls, so equal results also show that the first call left no
    // chain state behind.
    EXPECT_EQ(MakePasswordCheckValue(Hooks, Data, Digest), Check) << "stable across calls";

    TMD5Digest Back = Check;
    // The check value is two chained blocks of 8 bytes, so one buffer call brings the whole digest
    // back.
    Hooks.Decrypt(Data, Back.Bytes, 16);
    EXPECT_EQ(Back, Digest);

    // Another password's context does not turn the check value into its digest.
    TLarderCipherData Wrong = KeyedWith(Hooks, "quor");
    // Decrypt works in place, so a copy is taken and Check stays as it was.
    TMD5Digest WrongBack = Check;
    Hooks.Decrypt(Wrong, WrongBack.Bytes, 16);
    EXPECT_NE(WrongBack, MD5Digest(std::string_view("quor")));
    EXPECT_NE(WrongBack, Digest);
}

// --- Callbacks ---

// A toy cipher: XOR with a key byte, counting every call.
struct TToyCipher {
    // The callbacks receive the address of this object as ClientData and count here, so a test can
    // tell which routines ran and how often.
    int Inits = 0, Encrypts = 0, Decrypts = 0, Resets = 0, Compresses = 0, Decompresses = 0;
    // Compared with the number of encrypt calls made before the current one: 0 fails the first
    // call, 1 the second. The count never becomes negative, so -1 disables the failure.
    int FailOnBlock = -1; // throw on this encrypt call
};

// The context becomes a single byte, the first of the key, or 0x5A for an empty key. assign drops
// whatever OutData held before.
void ToyInit(void* ClientData, const void* Key, uint32_t KeyLen, TLarderCipherData& OutData) {
    ++static_cast<TToyCipher*>(ClientData)->Inits;
    OutData.assign(1, KeyLen > 0 ? static_cast<const uint8_t*>(Key)[0] : 0x5A);
}
void ToyEncrypt(void* ClientData, TLarderCipherData& Data, uint8_t* Block8) {
    auto* Toy = static_cast<TToyCipher*>(ClientData);
    // The counter goes up before the throw, so a failing call is counted too, and its block is
    // left unchanged.
    if (Toy->Encrypts++ == Toy->FailOnBlock)
        throw std::runtime_error("toy failure");
    // Blocks are not chained, which makes results easy to work out by hand. Data needs at least
    // one byte.
    for (int I = 0; I < 8; ++I) Block8[I] ^= Data[0];
}
void ToyDecrypt(void* ClientData, TLarderCipherData& Data, uint8_t* Block8) {
    ++static_cast<TToyCipher*>(ClientData)->Decrypts;
    // XOR with the same byte undoes itself, so this loop is the same as in ToyEncrypt.
    for (int I = 0; I < 8; ++I) Block8[I] ^= Data[0];
}
// There is no chain to clear; the count alone shows when the hooks ask for a reset.
void ToyReset(void* ClientData, TLarderCipherData&) { ++static_cast<TToyCipher*>(ClientData)->Resets; }
void ToyCompress(void* ClientData, const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out, uint8_t Level) {
    ++static_cast<TToyCipher*>(ClientData)->Compresses;
    Out.assign(In, In + InBytes);
    // The level travels as an extra last byte, so a test can see which level reached the callback.
    Out.push_back(Level);
}
void ToyDecompress(void* ClientData, const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out) {
    ++static_cast<TToyCipher*>(ClientData)->Decompresses;
    // Drops the level byte that ToyCompress added. InBytes must be at least 1, or the end would
    // lie before the start; the hooks keep to that by not passing empty input on.
    Out.assign(In, In + InBytes - 1);
}
void ThrowingCompress(void*, const uint8_t*, uint32_t, std::vector<uint8_t>& Out, uint8_t) {
    // Leaves partial output behind before throwing, so a test can check that the hooks discard it.
    Out.assign(3, 1);
    throw std::runtime_error("out of ideas");
}

TEST(CryptoHooksTest, CallbacksReplaceTheBuiltInRoutines) {
    TLarderCryptoHooks Hooks;
    TToyCipher Toy;
    Hooks.SetCryptoInitCallback(&Toy, ToyInit);
    Hooks.SetEncryptBlockCallback(&Toy, ToyEncrypt);
    Hooks.SetDecryptBlockCallback(&Toy, ToyDecrypt);
    Hooks.SetCryptoResetCallback(&Toy, ToyReset);
    Hooks.SetCompressCallback(&Toy, ToyCompress);
    Hooks.SetDecompressCallback(&Toy, ToyDecompress);

    const uint8_t Key[1] = {0x0F};
    // Starts with three unrelated bytes to show that init replaces the context rather than adding
    // to it.
    TLarderCipherData Data = {1, 2, 3};
    Hooks.CryptoInit(Key, 1, Data);
    EXPECT_EQ(Data, TLarderCipherData{0x0F});

    // The buffer logic stays: 2 whole blocks, a clear tail, one reset.
    std::vector<uint8_t> Buffer(19, 0x30);
    Hooks.Encrypt(Data, Buffer.data(), 19);
    EXPECT_EQ(Toy.Encrypts, 2);
    EXPECT_EQ(Toy.Resets, 1);
    // Byte 15 ends the second block: 0x30 xor 0x0F is 0x3F. Byte 16 is the first of the 3-byte
    // tail and keeps 0x30.
    EXPECT_EQ(Buffer[15], 0x3F);
    EXPECT_EQ(Buffer[16], 0x30);
    Hooks.Decrypt(Data, Buffer.data(), 19);
    EXPECT_EQ(Toy.Decrypts, 2);
    // One more reset, from Decrypt: the hooks reset once per buffer, not once per block.
    EXPECT_EQ(Toy.Resets, 2);
    EXPECT_EQ(Buffer, std::vector<uint8_t>(19, 0x30));

    const uint8_t In[3] = {7, 8, 9};
    std::vector<uint8_t> Out;
    Hooks.Compress(In, 3, Out, 4);
    EXPECT_EQ(Out, (std::vector<uint8_t>{7, 8, 9, 4}));
    std::vector<uint8_t> Back;
    Hooks.Decompress(Out.data(), static_cast<uint32_t>(Out.size()), Back);
    EXPECT_EQ(Back, (std::vector<uint8_t>{7, 8, 9}));
    EXPECT_EQ(Toy.Inits, 1);
    EXPECT_EQ(Toy.Compresses, 1);
    EXPECT_EQ(Toy.Decompresses, 1);

    // Back to Blowfish and zlib.
    Hooks.ClearCallbacks();
    TLarderCipherData Real = KeyedWith(Hooks, "secret");
    EXPECT_EQ(Real.size(), CipherContextSize);
    // This object never had callbacks, so its output is the reference that the cleared hooks must
    // match.
    TLarderCryptoHooks Fresh;
    TLarderCipherData Reference = KeyedWith(Fresh, "secret");
    std::vector<uint8_t> A = Pattern(32), B = A;
    Hooks.Encrypt(Real, A.data(), 32);
    Fresh.Encrypt(Reference, B.data(), 32);
    EXPECT_EQ(A, B);
    Hooks.Compress(In, 3, Out, 6);
    EXPECT_EQ(Out[0], 0x78) << "a zlib stream again";
    // The totals are those counted before ClearCallbacks, so none of the work since then reached
    // the toy routines.
    EXPECT_EQ(Toy.Inits + Toy.Encrypts + Toy.Decrypts + Toy.Resets + Toy.Compresses, 1 + 2 + 2 + 2 + 1);
}

TEST(CryptoHooksTest, SettingANullRoutinePutsTheBuiltInBack) {
    TLarderCryptoHooks Hooks;
    TToyCipher Toy;
    Hooks.SetEncryptBlockCallback(&Toy, ToyEncrypt);
    Hooks.SetEncryptBlockCallback(nullptr, nullptr);
    TLarderCipherData Data = KeyedWith(Hooks, "secret");
    std::vector<uint8_t> Buffer = Pattern(16);
    Hooks.Encrypt(Data, Buffer.data(), 16);
    // A count of zero shows that the toy routine was dropped, not kept with a null client pointer.
    EXPECT_EQ(Toy.Encrypts, 0);
}

TEST(CryptoHooksTest, ResetHappensAlsoWhenABlockFails) {
    TLarderCryptoHooks Hooks;
    TToyCipher Toy;
    // Of the three blocks in the 24 bytes, the second throws and the third is not reached.
    Toy.FailOnBlock = 1;
    Hooks.SetEncryptBlockCallback(&Toy, ToyEncrypt);
    Hooks.SetCryptoResetCallback(&Toy, ToyReset);
    // One byte is enough here, since the block and reset routines are both callbacks and
    // ToyEncrypt reads just Data[0].
    TLarderCipherData Data = {0x11};
    std::vector<uint8_t> Buffer(24);
    EXPECT_THROW(Hooks.Encrypt(Data, Buffer.data(), 24), std::runtime_error);
    EXPECT_EQ(Toy.Resets, 1);
}

TEST(CryptoHooksTest, BuiltInChainIsResetWhenABlockFails) {
    // The built-in reset after a failing application cipher: the next buffer
    // must start from the zero vector again.
    TLarderCryptoHooks Hooks;
    TToyCipher Toy;
    Toy.FailOnBlock = 0;
    TLarderCipherData Data = KeyedWith(Hooks, "secret");
    // Fills the chain with non-zero bytes. The toy cipher does not touch it, so without this line
    // it would be zero already and the check below would pass with no reset at all.
    std::memset(Data.data() + 8, 0xEE, 8);
    // Installed after KeyedWith; init and reset stay built in, so Data is a full context whose
    // chain the real reset can clear.
    Hooks.SetEncryptBlockCallback(&Toy, ToyEncrypt);
    uint8_t Buffer[8] = {};
    EXPECT_THROW(Hooks.Encrypt(Data, Buffer, 8), std::runtime_error);
    const uint8_t Zero[8] = {};
    EXPECT_EQ(0, std::memcmp(Data.data() + 8, Zero, 8));
}

TEST(CryptoHooksTest, FailingCompressCallbackRaises15001WithNothingWritten) {
    TLarderCryptoHooks Hooks;
    // ThrowingCompress ignores its client pointer, so null will do.
    Hooks.SetCompressCallback(nullptr, ThrowingCompress);
    const uint8_t In[4] = {1, 2, 3, 4};
    std::vector<uint8_t> Out;
    std::string Message;
    EXPECT_EQ(test::ErrorOf([&] { Hooks.Compress(In, 4, Out, 6); }, &Message), errCompressError);
    EXPECT_EQ(Message, "Compression error: out of ideas");
    // The callback had already put three bytes into its output; none of them may reach the caller.
    EXPECT_TRUE(Out.empty());
}

// --- Compression ---

std::vector<uint8_t> Compressed(TLarderCryptoHooks& Hooks, const std::vector<uint8_t>& In, uint8_t Level) {
    std::vector<uint8_t> Out;
    Hooks.Compress(In.data(), static_cast<uint32_t>(In.size()), Out, Level);
    return Out;
}

std::vector<uint8_t> Decompressed(TLarderCryptoHooks& Hooks, const std::vector<uint8_t>& In) {
    std::vector<uint8_t> Out;
    Hooks.Decompress(In.data(), static_cast<uint32_t>(In.size()), Out);
    return Out;
}

TEST(CompressionTest, RoundTripsAsPlainZlibStreams) {
    TLarderCryptoHooks Hooks;
    std::vector<uint8_t> Text;
    for (int I = 0; I < 5000; ++I)
        for (char C : std::to_string(I * 7919 % 1000) + " shades; ") Text.push_back(static_cast<uint8_t>(C));
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Content;
    };
    const TCase Cases[] = {
        {"one byte", {42}},
        {"short text", {'Z', 'Z', 'Z'}},
        {"text", Text},
        {"random, does not shrink", Pattern(100000)},
        {"several inflate areas", std::vector<uint8_t>(300000, 0xAA)},
    };
    // Levels 1 to 9 are tried on each content, so stored, fast and thorough compression must all
    // give the same bytes back.
    for (const TCase& C : Cases)
        for (uint8_t Level = 1; Level <= 9; ++Level) {
            const std::vector<uint8_t> Stream = Compressed(Hooks, C.Content, Level);
            ASSERT_FALSE(Stream.empty()) << C.Name;
            EXPECT_EQ(Decompressed(Hooks, Stream), C.Content) << C.Name << " level " << Level;

            // Any zlib reader takes the stream as it is: no framing of our own.
            std::vector<uint8_t> Check(C.Content.size() + 1);
            // uncompress takes the room available in this variable and puts the size produced into
            // it. The spare byte in Check lets a result one byte too long show up as a mismatch
            // rather than a buffer error.
            uLongf CheckSize = Check.size();
            ASSERT_EQ(uncompress(Check.data(), &CheckSize, Stream.data(), Stream.size()), Z_OK) << C.Name;
            Check.resize(CheckSize);
            EXPECT_EQ(Check, C.Content) << C.Name << " level " << Level;
        }
}

TEST(CompressionTest, RepeatedBytesShrinkToAFewDozen) {
    TLarderCryptoHooks Hooks;
    const std::vector<uint8_t> Content(10000, 'x');
    const std::vector<uint8_t> Stream = Compressed(Hooks, Content, 6);
    EXPECT_LE(Stream.size(), 64u);
    EXPECT_EQ(Stream[0], 0x78) << "deflate with a 32 KiB window";
    // The two header bytes read as a big-endian number must divide by 31. For example, 0x78 0x9C
    // is 30876, which is 31 times 996.
    EXPECT_EQ((Stream[0] * 256 + Stream[1]) % 31, 0) << "zlib header check bits";
    EXPECT_EQ(Decompressed(Hooks, Stream), Content);
}

TEST(CompressionTest, EmptyInputIsNeverCompressed) {
    TLarderCryptoHooks Hooks;
    TToyCipher Toy;
    // Old content in Out makes it visible that empty input clears the output instead of leaving it
    // alone.
    std::vector<uint8_t> Out = {1, 2, 3};
    Hooks.Compress(nullptr, 0, Out, 6);
    EXPECT_TRUE(Out.empty());
    Out = {1, 2, 3};
    Hooks.Decompress(nullptr, 0, Out);
    EXPECT_TRUE(Out.empty());

    Hooks.SetCompressCallback(&Toy, ToyCompress);
    Hooks.SetDecompressCallback(&Toy, ToyDecompress);
    Hooks.Compress(nullptr, 0, Out, 6);
    Hooks.Decompress(nullptr, 0, Out);
    // The hooks must return before calling out: ToyDecompress cannot handle zero bytes.
    EXPECT_EQ(Toy.Compresses + Toy.Decompresses, 0);
}

TEST(CompressionTest, CorruptStreamsRaise15002) {
    TLarderCryptoHooks Hooks;
    const std::vector<uint8_t> Content = Pattern(5000, 9);
    std::vector<uint8_t> Text(20000);
    for (size_t I = 0; I < Text.size(); ++I) Text[I] = static_cast<uint8_t>('a' + I % 7);
    const std::vector<uint8_t> Good = Compressed(Hooks, Text, 6);
    // The edits below change byte 2 and cut 5 bytes from the end, so the stream must be long
    // enough for both.
    ASSERT_GT(Good.size(), 8u);

    std::vector<uint8_t> BadHeader = Good;
    // Turns 0x78 into 0x87, whose low four bits no longer name deflate.
    BadHeader[0] ^= 0xFF;
    std::vector<uint8_t> BadTrailer = Good;
    // The stream ends with the Adler-32 of the content. The data itself still inflates in full,
    // and just the final comparison fails.
    BadTrailer.back() ^= 0x01;
    // Removes the four checksum bytes and the last byte of the deflate data.
    std::vector<uint8_t> Truncated(Good.begin(), Good.end() - 5);
    std::vector<uint8_t> BadBody = Good;
    // Byte 2 is the first after the header. The low three bits of 0xFF mark a last block of type
    // 3, which deflate does not define.
    BadBody[2] = 0xFF; // reserved block type

    struct TCase {
        const char* Name;
        std::vector<uint8_t> Stream;
    };
    const TCase Cases[] = {
        {"not zlib at all", Content}, {"header", BadHeader}, {"checksum", BadTrailer},
        {"truncated", Truncated},     {"body", BadBody},     {"header only", {0x78, 0x9C}},
    };
    for (const TCase& C : Cases) {
        // Out starts filled and must end empty, even in the checksum case, where the whole content
        // was inflated before the error appeared.
        std::vector<uint8_t> Out = {9, 9};
        std::string Message;
        EXPECT_EQ(test::ErrorOf([&] { Hooks.Decompress(C.Stream.data(), static_cast<uint32_t>(C.Stream.size()), Out); },
                                &Message),
                  errDecompressError)
            << C.Name;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the text is left open.
        EXPECT_EQ(Message.rfind("Decompression error: ", 0), 0u) << C.Name << ": " << Message;
        EXPECT_TRUE(Out.empty()) << C.Name;
    }
}

TEST(CompressionTest, InvalidLevelRaises15001) {
    TLarderCryptoHooks Hooks;
    const std::vector<uint8_t> Content(100, 1);
    std::vector<uint8_t> Out;
    std::string Message;
    // zlib levels end at 9, so 10 is the first value above the range.
    EXPECT_EQ(test::ErrorOf([&] { Hooks.Compress(Content.data(), 100, Out, 10); }, &Message), errCompressError);
    EXPECT_EQ(Message.rfind("Compression error: ", 0), 0u) << Message;
    EXPECT_TRUE(Out.empty());
}

} // namespace
} // namespace larder
