// Frees a BLOB opened for reading when the reading ends, also when an error
// passes (that error is the one to report).
#pragma once

#include <cstdint>

#include "larder/cursor.h"

namespace larder::sql {

class TBlobReadGuard {
public:
    TBlobReadGuard(TLarderCursor& Cursor, uint16_t FieldNum, uint8_t* Record)
        : FCursor(Cursor),
          FFieldNum(FieldNum),
          FRecord(Record) {}
    ~TBlobReadGuard() {
        try {
            FCursor.FreeBlob(FFieldNum, FRecord);
        } catch (...) {
            // The read failed already, or the cursor frees it when it closes.
        }
    }
    TBlobReadGuard(const TBlobReadGuard&) = delete;
    TBlobReadGuard& operator=(const TBlobReadGuard&) = delete;

private:
    TLarderCursor& FCursor;
    uint16_t FFieldNum;
    uint8_t* FRecord;
};

} // namespace larder::sql
