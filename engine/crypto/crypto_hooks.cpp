// Built-in cipher and compression routines and the hooks that dispatch to
// them or to the application's callbacks.
#include "engine/crypto/crypto_hooks.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/crypto/blowfish.h"
#include "engine/errors/error_record.h"

namespace larder {

namespace {

// Supplies Blowfish chaining and zlib streams as free functions, and a class that runs the
// application's routine for an operation if one is set and the built-in one if not. A cipher
// context must come from an init call first; it then carries the chaining value from block to
// block until a reset puts the vector back. Whole-buffer encryption and decryption end with that
// reset, while the single-block calls leave it to the caller. Compression keeps no state between
// calls and builds its result in the caller's vector, emptied first. The assertion ties the public
// context size to the structure laid over the bytes.
static_assert(CipherContextSize == sizeof(TLarderBlowfishContext));

// The built-in routines need a context that the built-in init produced.
TLarderBlowfishContext& BlowfishContext(TLarderCipherData& Data) {
    // Only the size is checked, and extra bytes are ignored. An init callback that produces fewer
    // than 4184 bytes therefore needs block and reset callbacks as well, because the built-in ones
    // throw on its context.
    if (Data.size() < CipherContextSize)
        throw std::invalid_argument("cipher context is too small for Blowfish");
    // The vector's storage is suitably aligned and the context is an
    // implicit-lifetime type, so the bytes may be viewed as one.
    return *reinterpret_cast<TLarderBlowfishContext*>(Data.data());
}

// The compressed size can be estimated from the input, so a small step is enough to correct the
// estimate; the inflated size is unknown beforehand, hence the larger step.
constexpr size_t CompressGrowth = 256;
constexpr size_t DecompressGrowth = 65536;
// Sizes travel as 32-bit counts; a stream that inflates beyond that is refused.
constexpr uint64_t MaxOutputBytes = UINT32_MAX;

[[noreturn]] void RaiseZlibError(uint16_t Code, const char* Prefix, const z_stream& Stream, int Result) {
    // zlib does not set msg for every failure, so the general text for the result code stands in.
    // The string is built before the exception unwinds, thus before a guard ends the stream.
    const char* Text = Stream.msg != nullptr ? Stream.msg : zError(Result);
    RaiseError(Code, {.Message = std::string(Prefix) + (Text != nullptr ? Text : "unknown error")});
}

// Ends a deflate or inflate stream on every path out.
struct TDeflateGuard {
    z_stream& Stream;
    ~TDeflateGuard() { deflateEnd(&Stream); }
};
struct TInflateGuard {
    z_stream& Stream;
    ~TInflateGuard() { inflateEnd(&Stream); }
};

// Leaves the output empty unless the routine got to its end: nothing half
// made is ever handed on.
struct TClearUnlessDone {
    // The caller's own vector, not a copy: on an exception the destructor empties what the caller
    // sees. Done must be set after the final resize, since that can be the last step to fail.
    std::vector<uint8_t>& Out;
    bool Done = false;
    ~TClearUnlessDone() {
        if (!Done)
            Out.clear();
    }
};

// Points the stream at the unused rest of Out.
void SetOutput(z_stream& Stream, std::vector<uint8_t>& Out) {
    // total_out counts the bytes written so far, so it is also the offset of the free part. With
    // 1280 bytes written and Out grown to 1536, the stream gets offset 1280 and 256 bytes of room.
    // Call this after each resize, which may move the storage and leave next_out dangling. The
    // room is clamped because avail_out is narrower than size_t on 64-bit platforms.
    const size_t Used = static_cast<size_t>(Stream.total_out);
    Stream.next_out = Out.data() + Used;
    Stream.avail_out = static_cast<uInt>(std::min<size_t>(Out.size() - Used, UINT_MAX));
}

} // namespace

// --- Built-in routines ---

void DefaultCryptoInit(const void* Key, uint32_t KeyLen, TLarderCipherData& OutData) {
    // Sizing comes before the key setup, as BlowfishContext rejects a shorter vector. Whatever
    // context the vector held before is overwritten.
    OutData.assign(CipherContextSize, 0);
    BlowfishKeySetup(BlowfishContext(OutData), Key, KeyLen);
}

void DefaultEncryptBlock(TLarderCipherData& Data, uint8_t* Block8) {
    BlowfishEncryptCBC(BlowfishContext(Data), Block8, 1);
}

void DefaultDecryptBlock(TLarderCipherData& Data, uint8_t* Block8) {
    BlowfishDecryptCBC(BlowfishContext(Data), Block8, 1);
}

// Only the chaining value changes; the key schedule stays, so a new chain under the same key needs
// no second key setup.
void DefaultCryptoReset(TLarderCipherData& Data) {
    TLarderBlowfishContext& Context = BlowfishContext(Data);
    std::memcpy(Context.Chain, Context.IV, sizeof(Context.Chain));
}

void DefaultCompress(const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out, uint8_t Level) {
    Out.clear();
    if (InBytes == 0)
        return;
    z_stream Stream{};
    // 15 window bits select a 32 KB window with the zlib header that inflateInit expects, and 8 is
    // zlib's usual memory level. A Level above 9 is refused here and raised as a compression
    // error.
    const int InitResult = deflateInit2(&Stream, Level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (InitResult != Z_OK)
        RaiseZlibError(errCompressError, "Compression error: ", Stream, InitResult);
    // Made only after a successful init, so deflateEnd never meets a stream that was not set up.
    TDeflateGuard Guard{Stream};
    TClearUnlessDone Result{Out};

    // Input plus a tenth plus 267, rounded down to a multiple of 256: 1000 bytes give 1367 and so
    // 1280, and a single byte still gives 256. The sum is taken in 64 bits because it can pass the
    // 32-bit range for large inputs.
    const uint64_t FirstSize = (uint64_t{InBytes} + InBytes / 10 + 267) / CompressGrowth * CompressGrowth;
    Out.resize(static_cast<size_t>(FirstSize));
    // The cast only satisfies zlib's non-const field; deflate reads the input and does not write
    // to it.
    Stream.next_in = const_cast<Bytef*>(In);
    Stream.avail_in = InBytes;
    SetOutput(Stream, Out);
    for (;;) {
        const int Status = deflate(&Stream, Z_FINISH);
        if (Status == Z_STREAM_END)
            break;
        if (Status != Z_OK && Status != Z_BUF_ERROR)
            RaiseZlibError(errCompressError, "Compression error: ", Stream, Status);
        // A full buffer is the one condition that more room cures. Z_BUF_ERROR with room left
        // means that no progress is possible, and repeating the call would loop forever.
        if (Stream.avail_out == 0)
            Out.resize(Out.size() + CompressGrowth);
        else if (Status == Z_BUF_ERROR)
            RaiseZlibError(errCompressError, "Compression error: ", Stream, Status);
        SetOutput(Stream, Out);
    }
    Out.resize(static_cast<size_t>(Stream.total_out));
    Result.Done = true;
}

void DefaultDecompress(const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out) {
    Out.clear();
    if (InBytes == 0)
        return;
    z_stream Stream{};
    Stream.next_in = const_cast<Bytef*>(In);
    Stream.avail_in = InBytes;
    const int InitResult = inflateInit(&Stream);
    if (InitResult != Z_OK)
        RaiseZlibError(errDecompressError, "Decompression error: ", Stream, InitResult);
    TInflateGuard Guard{Stream};
    TClearUnlessDone Result{Out};

    Out.resize(DecompressGrowth);
    SetOutput(Stream, Out);
    for (;;) {
        const int Status = inflate(&Stream, Z_NO_FLUSH);
        if (Status == Z_STREAM_END)
            break;
        // Z_NEED_DICT also ends here, so a stream that requires a preset dictionary is reported as
        // an error.
        if (Status != Z_OK && Status != Z_BUF_ERROR)
            RaiseZlibError(errDecompressError, "Decompression error: ", Stream, Status);
        if (Stream.avail_out == 0) {
            if (Out.size() >= MaxOutputBytes)
                RaiseError(errDecompressError, {.Message = "Decompression error: content too large"});
            // The last step is shortened to the limit: after 65535 steps the size is 4294901760,
            // and a further 65536 would give 4294967296, so it becomes 4294967295. If that fills
            // up without an end of stream, the check above raises.
            Out.resize(static_cast<size_t>(std::min<uint64_t>(Out.size() + DecompressGrowth, MaxOutputBytes)));
        } else if (Stream.avail_in == 0) {
            // All input consumed, room left, and still no end of stream.
            RaiseError(errDecompressError, {.Message = "Decompression error: unexpected end of stream"});
        }
        SetOutput(Stream, Out);
    }
    Out.resize(static_cast<size_t>(Stream.total_out));
    Result.Done = true;
}

// --- Hooks ---

void TLarderCryptoHooks::SetCryptoInitCallback(void* ClientData, TCryptoInitCallback Routine) {
    // ClientData is stored untouched and handed back as the routine's first argument; the hooks
    // neither read nor free it. The other setters work the same way.
    FCryptoInitClientData = ClientData;
    FCryptoInitCallback = Routine;
}

void TLarderCryptoHooks::SetEncryptBlockCallback(void* ClientData, TCryptoBlockCallback Routine) {
    FEncryptBlockClientData = ClientData;
    FEncryptBlockCallback = Routine;
}

void TLarderCryptoHooks::SetDecryptBlockCallback(void* ClientData, TCryptoBlockCallback Routine) {
    FDecryptBlockClientData = ClientData;
    FDecryptBlockCallback = Routine;
}

void TLarderCryptoHooks::SetCryptoResetCallback(void* ClientData, TCryptoResetCallback Routine) {
    FCryptoResetClientData = ClientData;
    FCryptoResetCallback = Routine;
}

void TLarderCryptoHooks::SetCompressCallback(void* ClientData, TCompressCallback Routine) {
    FCompressClientData = ClientData;
    FCompressCallback = Routine;
}

void TLarderCryptoHooks::SetDecompressCallback(void* ClientData, TDecompressCallback Routine) {
    FDecompressClientData = ClientData;
    FDecompressCallback = Routine;
}

// The default member initialisers of a fresh object set every routine and client pointer to
// nullptr.
void TLarderCryptoHooks::ClearCallbacks() { *this = TLarderCryptoHooks{}; }

void TLarderCryptoHooks::CryptoInit(const void* Key, uint32_t KeyLen, TLarderCipherData& OutData) {
    if (FCryptoInitCallback != nullptr) {
        // The callback starts from an empty vector and must size it itself, whereas the built-in
        // init does its own sizing.
        OutData.clear();
        FCryptoInitCallback(FCryptoInitClientData, Key, KeyLen, OutData);
    } else {
        DefaultCryptoInit(Key, KeyLen, OutData);
    }
}

void TLarderCryptoHooks::EncryptBlock(TLarderCipherData& Data, uint8_t* Block8) {
    if (FEncryptBlockCallback != nullptr)
        FEncryptBlockCallback(FEncryptBlockClientData, Data, Block8);
    else
        DefaultEncryptBlock(Data, Block8);
}

void TLarderCryptoHooks::DecryptBlock(TLarderCipherData& Data, uint8_t* Block8) {
    if (FDecryptBlockCallback != nullptr)
        FDecryptBlockCallback(FDecryptBlockClientData, Data, Block8);
    else
        DefaultDecryptBlock(Data, Block8);
}

void TLarderCryptoHooks::CryptoReset(TLarderCipherData& Data) {
    if (FCryptoResetCallback != nullptr)
        FCryptoResetCallback(FCryptoResetClientData, Data);
    else
        DefaultCryptoReset(Data);
}

void TLarderCryptoHooks::Encrypt(TLarderCipherData& Data, uint8_t* Buffer, uint32_t BufferSize) {
    // Integer division drops the tail: 20 bytes give 2 blocks, and the last 4 bytes are not
    // touched. The chain begins at the chaining value found in Data, so after single-block calls a
    // CryptoReset has to come first.
    const uint32_t Blocks = BufferSize / BlowfishBlockSize;
    try {
        if (FEncryptBlockCallback == nullptr) {
            // The built-in cipher runs the whole chain in one call.
            BlowfishEncryptCBC(BlowfishContext(Data), Buffer, Blocks);
        } else {
            for (uint32_t I = 0; I < Blocks; ++I)
                FEncryptBlockCallback(FEncryptBlockClientData, Data, Buffer + I * BlowfishBlockSize);
        }
    } catch (...) {
        // The blocks done before the failure have moved the chaining value; without this reset the
        // next buffer would start in mid-chain.
        CryptoReset(Data);
        throw;
    }
    CryptoReset(Data);
}

void TLarderCryptoHooks::Decrypt(TLarderCipherData& Data, uint8_t* Buffer, uint32_t BufferSize) {
    const uint32_t Blocks = BufferSize / BlowfishBlockSize;
    try {
        // The choice depends on the decrypt callback alone. Setting only the encrypt callback
        // leaves decryption with Blowfish, so a replacement cipher needs both.
        if (FDecryptBlockCallback == nullptr) {
            BlowfishDecryptCBC(BlowfishContext(Data), Buffer, Blocks);
        } else {
            for (uint32_t I = 0; I < Blocks; ++I)
                FDecryptBlockCallback(FDecryptBlockClientData, Data, Buffer + I * BlowfishBlockSize);
        }
    } catch (...) {
        CryptoReset(Data);
        throw;
    }
    CryptoReset(Data);
}

void TLarderCryptoHooks::Compress(const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out, uint8_t Level) {
    Out.clear();
    if (InBytes == 0)
        return;
    if (FCompressCallback == nullptr) {
        DefaultCompress(In, InBytes, Out, Level);
        return;
    }
    // The built-in path above raises and clears by itself; a callback needs it done here. An
    // engine error keeps its own code, while another standard exception is turned into
    // errCompressError with its text.
    try {
        FCompressCallback(FCompressClientData, In, InBytes, Out, Level);
    } catch (const ELarderEngineError&) {
        Out.clear();
        throw;
    } catch (const std::exception& E) {
        Out.clear();
        RaiseError(errCompressError, {.Message = std::string("Compression error: ") + E.what()});
    }
}

void TLarderCryptoHooks::Decompress(const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out) {
    Out.clear();
    if (InBytes == 0)
        return;
    if (FDecompressCallback == nullptr) {
        DefaultDecompress(In, InBytes, Out);
        return;
    }
    try {
        FDecompressCallback(FDecompressClientData, In, InBytes, Out);
    } catch (const ELarderEngineError&) {
        Out.clear();
        throw;
    } catch (const std::exception& E) {
        Out.clear();
        RaiseError(errDecompressError, {.Message = std::string("Decompression error: ") + E.what()});
    }
}

TMD5Digest MakePasswordCheckValue(TLarderCryptoHooks& Hooks, TLarderCipherData& Data,
                                  const TMD5Digest& PasswordDigest) {
    // The copy is enciphered in place and the caller's digest stays as it was. Its 16 bytes make
    // two blocks, the second chained to the first, and Encrypt leaves Data reset for the next use.
    TMD5Digest CheckValue = PasswordDigest;
    Hooks.Encrypt(Data, CheckValue.Bytes, sizeof(CheckValue.Bytes));
    return CheckValue;
}

} // namespace larder
