// BLOB buffers: sizing and the saved copy of the content.
#include "engine/blob/blob_buffer.h"

#include <cstddef>

namespace larder {

void TLarderBlobBuffer::SetSize(int32_t Value) {
    const std::size_t NewSize = Value > 0 ? static_cast<size_t>(Value) : 0;
    if (NewSize == FBuffer.size())
        return;
    FBuffer.resize(NewSize, 0);
    FIsDirty = true;
}

void TLarderBlobBuffer::SaveBuffer() { FOldBuffer = FBuffer; }

} // namespace larder
