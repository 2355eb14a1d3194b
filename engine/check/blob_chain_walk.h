// Following one BLOB's chain through a table's files, as the checker and the
// repair both need it: every block it takes, its content, and what is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace larder::tool {

class TTableFiles;

struct TBlobChainWalk {
    std::vector<int32_t> Blocks;       // in chain order, a kept tail included
    std::vector<uint8_t> Content;      // the stored bytes, compressed or not
    std::vector<std::string> Problems; // each to follow the BLOB's name
    bool Sound() const { return Problems.empty(); }
};

// Walks the chain from First within the file's first BlocksInFile blocks;
// a compressed content (Compression 1-9) must decompress.
TBlobChainWalk WalkBlobChain(TTableFiles& Files, int32_t BlocksInFile, int32_t First, int32_t Signature,
                             uint8_t Compression);

} // namespace larder::tool
