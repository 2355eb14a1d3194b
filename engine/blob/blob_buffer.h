// One open BLOB of one cursor: the whole content in memory, loaded from the
// block chain when opened and written back when the record is posted.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/files/cache_user.h"
#include "engine/library/handle_object.h"
#include "engine/types/field_definition.h"

namespace larder {

// How a BLOB buffer was opened.
enum TLarderBlobOpenMode : uint8_t {
    bmRead = 1,
    bmReadWrite = 2,
    bmCopy = 3, // internal copies of a record's BLOBs; never written
};

// Its handle, unique within the cursor's list of open BLOBs, comes from that
// handle table.
class TLarderBlobBuffer : public TLarderHandleObject {
public:
    explicit TLarderBlobBuffer(TLarderCacheUser* Owner = nullptr) : FCursor(Owner) {}

    // Resizes the content, zero-filling growth; marks dirty when the size changes.
    void SetSize(int32_t Value);
    int32_t GetSize() const { return static_cast<int32_t>(FBuffer.size()); }
    void IncUseCount() { ++FUseCount; }
    void DecUseCount() {
        if (FUseCount > 0)
            --FUseCount;
    }
    // Keeps a copy of the content as opened.
    void SaveBuffer();
    // The field's compression level, 0 when its content is stored as it is.
    uint8_t GetCompression() const { return FFieldDefinition != nullptr ? FFieldDefinition->Compression : 0; }

    TLarderCacheUser* FCursor = nullptr;
    bool FIsDirty = false;
    int32_t FSignature = 0; // of the loaded or last written content
    const TLarderFieldDefinition* FFieldDefinition = nullptr;
    int32_t FBlockNumber = 0; // first block of the chain, 0 when none
    int32_t FRecordNumber = 0;
    std::vector<uint8_t> FBuffer; // the content; its size is the BLOB's size
    std::vector<uint8_t> FOldBuffer;
    uint8_t FOpenMode = bmRead;
    int16_t FUseCount = 0;
    bool FEngineAllocated = false;
    uint32_t FRemoteID = 0;
};

} // namespace larder
