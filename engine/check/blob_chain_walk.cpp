// The walk is bounded by the blocks in the file, so a damaged chain ends in
// a report, never in a loop.
#include "engine/check/blob_chain_walk.h"

#include <algorithm>
#include <cstring>

#include "engine/check/table_files.h"
#include "engine/errors/engine_error.h"
#include "engine/managers/engine_manager.h"
#include "engine/types/block_header.h"

namespace larder::tool {

// Follows one record's BLOB chain block by block, collecting the block numbers, the content and a
// text for each problem found. Damage that makes the next step meaningless ends the walk at once
// with what was gathered so far; a wrong signature, back link or fill length is noted and the walk
// goes on. A record with first block 0 yields an empty walk without problems.
TBlobChainWalk WalkBlobChain(TTableFiles& Files, int32_t BlocksInFile, int32_t First, int32_t Signature,
                             uint8_t Compression) {
    TBlobChainWalk Walk;
    const uint32_t DataArea = uint32_t(Files.DataHeader().BlobBlockSize) - BlobBlockHeaderSize;
    // Block numbers start at 1, so the extra element lets them index directly, with slot 0 unused.
    std::vector<bool> Seen(static_cast<std::size_t>(std::max(BlocksInFile, 0)) + 1, false);
    std::vector<uint8_t> Block;
    // Stays -1 until the first block supplies the total length, so a chain without blocks is not
    // reported as too short.
    int64_t Missing = -1;
    int32_t Previous = 0;
    auto Problem = [&Walk](std::string Text) { Walk.Problems.push_back(std::move(Text)); };
    for (int32_t Current = First; Current != 0;) {
        if (Current < 0 || Current > BlocksInFile) {
            Problem(" block number " + std::to_string(Current) + " outside the file");
            return Walk;
        }
        if (Seen[static_cast<std::size_t>(Current)]) {
            Problem(" chain has a cycle at block " + std::to_string(Current));
            return Walk;
        }
        Seen[static_cast<std::size_t>(Current)] = true;
        if (!Files.ReadBlock(Current, Block)) {
            Problem(" block " + std::to_string(Current) + " cannot be read");
            return Walk;
        }
        Walk.Blocks.push_back(Current);
        TLarderBlockHeader H;
        std::memcpy(&H, Block.data(), sizeof H);
        if (Current == First) {
            if (H.Signature != Signature)
                Problem(" signature " + std::to_string(H.Signature) + " differs from the record's " +
                        std::to_string(Signature));
            if (H.TotalLength < 0) {
                Problem(" has a negative length");
                return Walk;
            }
            Missing = H.TotalLength;
        }
        if (H.PrevNumber != Previous)
            Problem(" block " + std::to_string(Current) + " links back to " + std::to_string(H.PrevNumber) +
                    " instead of " + std::to_string(Previous));
        // This check must precede the copy below, which would otherwise read past the block. It
        // applies to tail blocks as well.
        if (H.Length > DataArea) {
            Problem(" block " + std::to_string(Current) + " claims " + std::to_string(H.Length) + " bytes");
            return Walk;
        }
        // Past the content the chain is a kept tail for later growth.
        if (Missing > 0) {
            // Each block but the last must be full: with a data area of 494, a total of 1000
            // expects 494, 494 and then 12 bytes.
            const int64_t Expected = std::min<int64_t>(Missing, DataArea);
            if (H.Length != Expected)
                Problem(" block " + std::to_string(Current) + " holds " + std::to_string(H.Length) +
                        " bytes instead of " + std::to_string(Expected));
            const uint8_t* Data = Block.data() + BlobBlockHeaderSize;
            Walk.Content.insert(Walk.Content.end(), Data, Data + std::min<int64_t>(H.Length, Expected));
            // Subtracts what the block should hold, not what it does, so one badly filled block
            // does not cause false reports for the blocks after it.
            Missing -= Expected;
        }
        Previous = Current;
        Current = H.NextNumber;
    }
    if (Missing > 0)
        Problem(" chain is " + std::to_string(Missing) + " bytes shorter than its length");
    // A compressed BLOB is read back whole: its stream must decompress.
    if (Walk.Sound() && Compression != 0 && !Walk.Content.empty()) {
        try {
            std::vector<uint8_t> Plain;
            Engine().CryptoHooks().Decompress(Walk.Content.data(), static_cast<uint32_t>(Walk.Content.size()), Plain);
        } catch (const ELarderEngineError& E) {
            Problem(std::string(" does not decompress (") + E.what() + ")");
        }
    }
    return Walk;
}

} // namespace larder::tool
