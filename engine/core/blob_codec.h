// The compression of BLOB contents as the chain code sees it; the engine's
// compression hooks answer it.
#pragma once

#include <cstdint>
#include <vector>

namespace larder {

class TLarderBlobCodec {
public:
    virtual ~TLarderBlobCodec() = default;
    // One whole stream at Level 1-9; failures raise 15001.
    virtual void Compress(const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out, uint8_t Level) = 0;
    // Inflates one whole stream; failures raise 15002.
    virtual void Decompress(const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out) = 0;
};

} // namespace larder
