// BLOB block chains: taking, loading and writing.
#include "engine/blob/blob_chain.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "engine/blob/blob_block_store.h"
#include "engine/blob/blob_buffer.h"
#include "engine/blob/block.h"
#include "engine/crypto/crypto_hooks.h"
#include "engine/files/engine_base.h"

namespace larder {
namespace {

// Rounds up: with 494 data bytes per block, 1000 bytes need (1000 + 493) / 494 = 3 blocks, and 0
// bytes need none. The sum is done in 64 bits, and a count too large for the result is capped
// instead of wrapping. DataSize must not be 0.
uint32_t BlocksFor(uint64_t Bytes, uint32_t DataSize) {
    const uint64_t Blocks = (Bytes + DataSize - 1) / DataSize;
    return static_cast<uint32_t>(std::min<uint64_t>(Blocks, std::numeric_limits<uint32_t>::max()));
}

bool InFile(TLarderBlobBlockStore& Store, int32_t BlockNum) {
    // Blocks count from 1. The 0 that stands for "no block" in links is outside the file too, so
    // callers test for it first where it is a valid end.
    return BlockNum >= 1 && BlockNum <= Store.GetBlocksUsed();
}

// Fetches a block of an existing chain into Guard. A number outside the file,
// a fetch that does not produce the block, or a block that another user of
// the cache holds means the chain cannot be trusted. Returns false when the
// caches were dropped.
bool FetchChainBlock(TLarderBlobBlockStore& Store, TLarderBlockGuard& Guard, int32_t BlockNum,
                     uint32_t ReadAheadBlocks) {
    if (!InFile(Store, BlockNum))
        Store.RaiseBlobError(errBlobBlockCorrupt);
    Guard.Reset(Store.GetBlock(BlockNum, ReadAheadBlocks));
    if (!Guard)
        return false;
    // A use count above 1 means somebody besides this guard holds the block. The guard still
    // releases it when the error passes.
    if (Guard->GetNumber() != BlockNum || Guard->UseCount() > 1)
        Store.RaiseBlobError(errBlobBlockCorrupt);
    return true;
}

// Inside the table write lock no other process can drop the caches; a drop
// there means the cache is not what the writer believes.
void FetchBlockForWrite(TLarderBlobBlockStore& Store, TLarderBlockGuard& Guard, int32_t BlockNum,
                        uint32_t ReadAheadBlocks) {
    if (!FetchChainBlock(Store, Guard, BlockNum, ReadAheadBlocks))
        Store.RaiseBlobError(errBlobBlockCorrupt);
}

// Remembers the blocks of one walk; a second visit is a cycle.
class TChainVisits {
public:
    // True when the block was not visited before.
    bool Visit(int32_t BlockNum) { return FSeen.insert(BlockNum).second; }

private:
    std::unordered_set<int32_t> FSeen;
};

} // namespace

// Takes the head of the free-block chain, or appends a block when that chain is empty. With 10
// blocks used and 4 as the next free one, block 4 is handed out and its successor becomes the
// head; with no free block the number is 11 and the file grows. The block comes back cleared and
// still in use, so the caller must release it.
TLarderBlock* TakeBlobBlock(TLarderBlobBlockStore& Store) {
    const int32_t BlockNum = Store.GetNextFreeBlockNumber();
    // The count is read before the fetch, because fetching block Used + 1 appends it and would
    // change the answer.
    const int32_t Used = Store.GetBlocksUsed();
    if (BlockNum < 1 || BlockNum > Used + 1)
        Store.RaiseBlobError(errBlobBlockCorrupt);
    const bool Appending = BlockNum == Used + 1;

    TLarderBlockGuard Guard(Store, Store.GetBlock(BlockNum, 0));
    if (!Guard || Guard->GetNumber() != BlockNum || Guard->UseCount() > 1)
        Store.RaiseBlobError(errBlobBlockCorrupt);
    // An appended block has no successor, so the counter stays 0 and the next call looks at the
    // new end of the file.
    int32_t NextFree = 0;
    if (!Appending) {
        NextFree = Guard->GetNextNumber();
        // A free chain pointing outside the file or at itself is damaged:
        // following it would hand one block to two chains.
        if (NextFree < 0 || NextFree > Used || NextFree == BlockNum)
            Store.RaiseBlobError(errBlobBlockCorrupt);
    }
    // The counter moves only after all checks have passed, and the link it takes was read before
    // the block is cleared.
    Store.SetNextFreeBlockNumber(NextFree);
    Guard->Clear();
    return Guard.Detach();
}

TLarderBlobLoadResult LoadBlobContent(TLarderBlobBlockStore& Store, TLarderCryptoHooks& Hooks,
                                      TLarderBlobBuffer& Buffer) {
    // From here to the end the content is gathered aside, and Buffer.FBuffer is replaced only when
    // it is complete. A reload or an error on the way leaves the old content in place.
    const int32_t First = Buffer.FBlockNumber;
    if (First == 0) {
        Buffer.FBuffer.clear();
        Buffer.FIsDirty = false;
        return TLarderBlobLoadResult::lrLoaded;
    }
    const uint32_t DataSize = Store.GetBlockDataSize();
    TLarderBlockGuard Block(Store);
    if (!FetchChainBlock(Store, Block, First, 0))
        return TLarderBlobLoadResult::lrReload;
    // The buffer's signature must match the one in the chain's first block. A difference is
    // answered as lrReload, like dropped caches, and not as damage.
    if (Block->GetSignature() != Buffer.FSignature)
        return TLarderBlobLoadResult::lrReload;

    // This is the stored length, so for a compressed field it counts the packed bytes. With 3
    // blocks of 494 data bytes, a total of 1482 passes the checks below and 1483 is refused.
    const int32_t Total = Block->GetTotalLength();
    if (Total < 0)
        Store.RaiseBlobError(errBlobBlockCorrupt);
    // A length the whole file could not hold is refused before anything is
    // allocated for it.
    if (uint64_t(Total) > uint64_t(Store.GetBlocksUsed()) * DataSize)
        Store.RaiseBlobError(errEndOfBlob);

    std::vector<uint8_t> Content(static_cast<size_t>(Total));
    uint64_t Gathered = 0;
    TChainVisits Visits;
    Visits.Visit(First);
    while (Gathered < uint64_t(Total)) {
        if (Block->GetLength() > DataSize)
            Store.RaiseBlobError(errBlobBlockCorrupt);
        // A total of 1000 is read as 494, 494 and 12 bytes. The loop stops at the total and not at
        // the end of the links, since a chain may have more blocks than its content needs.
        const uint32_t Wanted = static_cast<uint32_t>(std::min<uint64_t>(DataSize, Total - Gathered));
        const uint32_t Got = Block->GetBlockData(0, Wanted, Content.data() + Gathered);
        Gathered += Got;
        // Every block but the last must be full, or the content would shift.
        if (Got < Wanted)
            Store.RaiseBlobError(errEndOfBlob);
        if (Gathered == uint64_t(Total))
            break;

        const int32_t Next = Block->GetNextNumber();
        if (Next == 0)
            Store.RaiseBlobError(errEndOfBlob);
        // Without this check, links that form a ring would be read as content until the total was
        // reached.
        if (!Visits.Visit(Next))
            Store.RaiseBlobError(errBlobBlockCorrupt);
        // The current block is released before the next is fetched, so the walk holds one block at
        // a time.
        Block.Release();
        if (!FetchChainBlock(Store, Block, Next, BlocksFor(Total - Gathered, DataSize)))
            return TLarderBlobLoadResult::lrReload;
    }
    Block.Release();

    Buffer.FIsDirty = false;
    // An empty stored content is not handed to the decompressor; it is simply an empty BLOB.
    if (Buffer.GetCompression() != 0 && !Content.empty()) {
        std::vector<uint8_t> Plain;
        Hooks.Decompress(Content.data(), static_cast<uint32_t>(Content.size()), Plain);
        // GetSize answers in 32 signed bits, so a larger result could not be described by the
        // buffer.
        if (Plain.size() > size_t(std::numeric_limits<int32_t>::max()))
            RaiseError(errDecompressError);
        Content = std::move(Plain);
    }
    Buffer.FBuffer = std::move(Content);
    return TLarderBlobLoadResult::lrLoaded;
}

// Rewrites an existing chain in place and takes new blocks only where it ends too early. Blocks
// beyond the new content stay linked: if 3 blocks held the old content and 500 bytes are written
// now, the third remains as a tail for a later, longer write, and the total length keeps the
// loader from reading it.
void WriteBlobContent(TLarderBlobBlockStore& Store, TLarderCryptoHooks& Hooks, TLarderBlobBuffer& Buffer) {
    const uint32_t DataSize = Store.GetBlockDataSize();
    if (Buffer.GetSize() <= 0) {
        // The chain stays with the record slot for later writes.
        if (Buffer.FBlockNumber != 0) {
            TLarderBlockGuard First(Store);
            FetchBlockForWrite(Store, First, Buffer.FBlockNumber, 0);
            First->SetTotalLength(0);
            First->SetSignature(Buffer.FSignature);
        }
        Buffer.FIsDirty = false;
        return;
    }

    const uint8_t* Bytes = Buffer.FBuffer.data();
    uint64_t Size = Buffer.FBuffer.size();
    std::vector<uint8_t> Packed;
    if (Buffer.GetCompression() != 0) {
        // Any level above 9 compresses at 9: the loader inflates whenever the
        // level is not 0, so content must never be stored raw under it.
        const uint8_t Level = std::min<uint8_t>(Buffer.GetCompression(), 9);
        Hooks.Compress(Bytes, static_cast<uint32_t>(Size), Packed, Level);
        // An empty stream would read back as an empty BLOB.
        if (Packed.empty())
            RaiseError(errCompressError);
        Bytes = Packed.data();
        Size = Packed.size();
    }
    // The limit applies to the bytes as stored, after compression, because the first block keeps
    // their number as a signed 32-bit value.
    if (Size > uint64_t(std::numeric_limits<int32_t>::max()))
        Store.RaiseBlobError(errInvalidBlobLength);

    TLarderBlockGuard Block(Store);
    uint64_t OldTotal = 0;
    if (Buffer.FBlockNumber != 0) {
        FetchBlockForWrite(Store, Block, Buffer.FBlockNumber, 0);
        // The old total has to be read before the new one overwrites it below. It only steers the
        // read-ahead, so a negative value is taken as 0 and not refused.
        OldTotal = uint64_t(std::max<int32_t>(Block->GetTotalLength(), 0));
    } else {
        Block.Reset(TakeBlobBlock(Store));
        // The buffer remembers the new first block, so that a later load or write of this buffer
        // finds the chain.
        Buffer.FBlockNumber = Block->GetNumber();
    }
    Block->SetSignature(Buffer.FSignature);
    Block->SetTotalLength(static_cast<int32_t>(Size));

    TChainVisits Visits;
    Visits.Visit(Block->GetNumber());
    uint64_t Stored = 0;
    for (;;) {
        // The last block gets what is left: 1000 bytes go out as 494, 494 and 12.
        const uint32_t Count = static_cast<uint32_t>(std::min<uint64_t>(DataSize, Size - Stored));
        if (Block->PutBlockData(0, Count, Bytes + Stored) < Count)
            Store.RaiseBlobError(errEndOfBlob);
        // Unused bytes of a block are zero.
        if (Count < DataSize)
            Block->TruncateBlockData(Count);
        Stored += Count;
        // Leaving here, before the next link is looked at, is what keeps the rest of an old chain
        // attached.
        if (Stored == Size)
            break;

        TLarderBlockGuard Next(Store);
        const int32_t NextNum = Block->GetNextNumber();
        if (NextNum != 0) {
            if (!Visits.Visit(NextNum))
                Store.RaiseBlobError(errBlobBlockCorrupt);
            // Read ahead over the part of the old chain still to be rewritten.
            const uint64_t OldLeft = OldTotal > Stored ? OldTotal - Stored : 0;
            // If 1500 old and 2000 new bytes meet after the first 494, then 1006 old bytes are 3
            // blocks and 1506 new ones 4, so 3 are read ahead. More would reach past the part the
            // old content filled.
            const uint32_t ReadAhead = std::min(BlocksFor(OldLeft, DataSize), BlocksFor(Size - Stored, DataSize));
            FetchBlockForWrite(Store, Next, NextNum, ReadAhead);
        } else {
            Next.Reset(TakeBlobBlock(Store));
            // A block taken from the free chain that already belongs to this BLOB means the two
            // chains overlap.
            if (!Visits.Visit(Next->GetNumber()))
                Store.RaiseBlobError(errBlobBlockCorrupt);
            Block->SetNextNumber(Next->GetNumber());
        }
        // Only the first block carries the signature and the total length. These fields are set
        // for reused blocks as well, and VerifyBlobChain reports a following block where they are
        // not 0 or the back link is wrong.
        Next->SetPrevNumber(Block->GetNumber());
        Next->SetSignature(0);
        Next->SetTotalLength(0);
        // Moving the guard releases the finished block and makes the new one current; until then
        // both are held, as each is linked to the other.
        Next.MoveTo(Block);
    }
    Buffer.FIsDirty = false;
}

bool WriteRecordBlobs(TLarderBlobBlockStore& Store, TLarderCryptoHooks& Hooks,
                      std::span<TLarderBlobBuffer* const> Buffers) {
    // The first pass only compares record numbers. Buffers of two different records thus raise the
    // error before anything has been written.
    const TLarderBlobBuffer* FirstDirty = nullptr;
    for (const TLarderBlobBuffer* Buffer : Buffers) {
        if (!Buffer->FIsDirty || Buffer->FOpenMode == bmCopy)
            continue;
        if (FirstDirty == nullptr)
            FirstDirty = Buffer;
        else if (Buffer->FRecordNumber != FirstDirty->FRecordNumber)
            Store.RaiseBlobError(errBlobBlockCorrupt);
    }
    bool Written = false;
    for (TLarderBlobBuffer* Buffer : Buffers) {
        if (!Buffer->FIsDirty || Buffer->FOpenMode == bmCopy)
            continue;
        WriteBlobContent(Store, Hooks, *Buffer);
        Written = true;
    }
    return Written;
}

// Gathers the problems it finds as text and goes on as far as the links allow. A fetch can still
// raise an error, when the block has the wrong number or another user.
std::vector<std::string> VerifyBlobChain(TLarderBlobBlockStore& Store, int32_t FirstBlock, int32_t Signature) {
    std::vector<std::string> Problems;
    if (FirstBlock == 0)
        return Problems;
    auto Where = [](int32_t BlockNum) { return "block " + std::to_string(BlockNum) + ": "; };
    if (!InFile(Store, FirstBlock)) {
        Problems.push_back("first block " + std::to_string(FirstBlock) + " lies outside the BLOB file");
        return Problems;
    }
    const uint32_t DataSize = Store.GetBlockDataSize();
    TLarderBlockGuard Block(Store);
    if (!FetchChainBlock(Store, Block, FirstBlock, 0)) {
        Problems.push_back("the BLOB file changed while it was being checked");
        return Problems;
    }
    if (Block->GetSignature() != Signature)
        Problems.push_back(Where(FirstBlock) + "signature " + std::to_string(Block->GetSignature()) +
                           " differs from the record's " + std::to_string(Signature));
    const int32_t Total = Block->GetTotalLength();
    if (Total < 0)
        Problems.push_back(Where(FirstBlock) + "negative total length " + std::to_string(Total));
    // Missing counts the content bytes not yet accounted for. Once it is 0 the walk goes on over
    // the tail, where block lengths are checked only against the data area.
    uint64_t Missing = uint64_t(std::max<int32_t>(Total, 0));

    TChainVisits Visits;
    Visits.Visit(FirstBlock);
    int32_t Current = FirstBlock;
    // Walks the content and then the kept tail; the visits bound the walk by
    // the blocks in the file.
    for (;;) {
        const uint32_t Length = Block->GetLength();
        if (Length > DataSize)
            Problems.push_back(Where(Current) + "length " + std::to_string(Length) + " exceeds the data area");
        if (Missing > 0) {
            const uint64_t Wanted = std::min<uint64_t>(DataSize, Missing);
            if (Length < Wanted) {
                Problems.push_back(Where(Current) + "holds " + std::to_string(Length) + " bytes where " +
                                   std::to_string(Wanted) + " are needed");
                // Setting this to 0 reports the shortage once, and also keeps the message after
                // the loop from repeating it.
                Missing = 0;
            } else {
                Missing -= Wanted;
            }
        }
        if (Current != FirstBlock && (Block->GetSignature() != 0 || Block->GetTotalLength() != 0))
            Problems.push_back(Where(Current) + "a following block carries a signature or total length");
        const int32_t Next = Block->GetNextNumber();
        if (Next == 0)
            break;
        // FetchChainBlock would raise an error for such a number, so it is tested here first and
        // becomes a line in the report.
        if (!InFile(Store, Next)) {
            Problems.push_back(Where(Current) + "next block " + std::to_string(Next) + " lies outside the BLOB file");
            break;
        }
        if (!Visits.Visit(Next)) {
            Problems.push_back(Where(Current) + "next block " + std::to_string(Next) + " closes a cycle");
            break;
        }
        Block.Release();
        if (!FetchChainBlock(Store, Block, Next, 0)) {
            Problems.push_back("the BLOB file changed while it was being checked");
            return Problems;
        }
        if (Block->GetPrevNumber() != Current)
            Problems.push_back(Where(Next) + "previous block " + std::to_string(Block->GetPrevNumber()) +
                               " should be " + std::to_string(Current));
        Current = Next;
    }
    // Reached when each block held enough but the links ended too soon: a total of 1000 with a
    // single full block of 494 leaves 506 bytes missing.
    if (Missing > 0)
        Problems.push_back(Where(FirstBlock) + "the chain ends " + std::to_string(Missing) +
                           " bytes short of its total length " + std::to_string(Total));
    return Problems;
}

std::vector<std::string> VerifyFreeBlockChain(TLarderBlobBlockStore& Store) {
    std::vector<std::string> Problems;
    // GetNextFreeBlockNumber falls back to the end of the file when the chain is empty.
    const int32_t Used = Store.GetBlocksUsed();
    int32_t Current = Store.GetNextFreeBlockNumber();
    // With 10 blocks in the file, 11 is the fallback for an empty chain and not a link to check.
    if (Current == Used + 1)
        return Problems;
    TChainVisits Visits;
    TLarderBlockGuard Block(Store);
    // From names the place the current number came from, so a bad number is reported with the
    // block that holds it.
    std::string From = "the free-block chain";
    while (Current != 0) {
        if (!InFile(Store, Current)) {
            Problems.push_back(From + " names block " + std::to_string(Current) + " outside the BLOB file");
            break;
        }
        if (!Visits.Visit(Current)) {
            Problems.push_back(From + " returns to block " + std::to_string(Current) + ": a cycle");
            break;
        }
        if (!FetchChainBlock(Store, Block, Current, 0)) {
            Problems.push_back("the BLOB file changed while it was being checked");
            break;
        }
        From = "free block " + std::to_string(Current);
        // The link is read while the block is still held; after the release the guard is empty.
        Current = Block->GetNextNumber();
        Block.Release();
    }
    return Problems;
}

} // namespace larder
