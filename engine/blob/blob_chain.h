// BLOB block chains: taking blocks, loading a chain into a BLOB buffer and
// writing BLOB buffers back over their chains. Every walk is bounded by the
// blocks in the file and refuses to visit a block twice, so a damaged chain
// ends in an engine error, never in a loop.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace larder {

class TLarderBlobBlockStore;
class TLarderBlobBuffer;
class TLarderCryptoHooks;
class TLarderBlock;

// Takes a block for a chain: the head of the free chain, else a new block at
// the end of the file. The block comes back zeroed, dirty and held; the
// caller releases it.
TLarderBlock* TakeBlobBlock(TLarderBlobBlockStore& Store);

enum class TLarderBlobLoadResult {
    lrLoaded,
    // The chain was rewritten since the record was read (signature mismatch),
    // or the caches were dropped: read the record again and load once more.
    lrReload,
};

// Loads the chain starting at Buffer.FBlockNumber into Buffer.FBuffer,
// checking the first block's signature against Buffer.FSignature and
// decompressing when the field is compressed. Clears the dirty flag.
// Raises errBlobBlockCorrupt for a broken chain and errEndOfBlob for one shorter than its length.
TLarderBlobLoadResult LoadBlobContent(TLarderBlobBlockStore& Store, TLarderCryptoHooks& Hooks,
                                      TLarderBlobBuffer& Buffer);

// Writes one BLOB buffer over its chain (reusing and extending it, or taking
// a new one) with the buffer's signature, compressing first when the field
// asks for it. An empty BLOB keeps its chain with TotalLength 0.
void WriteBlobContent(TLarderBlobBlockStore& Store, TLarderCryptoHooks& Hooks, TLarderBlobBuffer& Buffer);

// Writes every dirty buffer that is not an internal copy; they must all
// belong to one record (else errBlobBlockCorrupt). Returns whether any BLOB was written.
bool WriteRecordBlobs(TLarderBlobBlockStore& Store, TLarderCryptoHooks& Hooks,
                      std::span<TLarderBlobBuffer* const> Buffers);

// Checks a record's chain without loading it: block numbers, cycles, the
// signature, lengths and back links, also of the kept tail past the content.
// Returns one line per problem, none for a sound chain.
std::vector<std::string> VerifyBlobChain(TLarderBlobBlockStore& Store, int32_t FirstBlock, int32_t Signature);

// Checks the free-block chain: block numbers and cycles.
std::vector<std::string> VerifyFreeBlockChain(TLarderBlobBlockStore& Store);

} // namespace larder
