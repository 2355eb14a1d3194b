// A stream over one BLOB field of a table dataset's current record buffer.
// A write stream needs an editing dataset and a writable field, and starts
// by cutting the BLOB to nothing. The BLOB stays open in the cursor while the
// field is modified, until the record is posted or cancelled.
#pragma once

#include <cstdint>

namespace larder {

class TLarderTable;
class TLarderField;

enum TSeekOrigin : uint8_t {
    soBeginning,
    soCurrent,
    soEnd
};

class TLarderBlobStream {
public:
    TLarderBlobStream(TLarderTable& Table, TLarderField& Field, bool Write);
    ~TLarderBlobStream();
    TLarderBlobStream(const TLarderBlobStream&) = delete;
    TLarderBlobStream& operator=(const TLarderBlobStream&) = delete;

    int32_t Read(void* Buffer, int32_t Count);
    int32_t Write(const void* Buffer, int32_t Count);
    int64_t Seek(int64_t Offset, TSeekOrigin Origin);
    int32_t Size();
    void SetSize(int32_t NewSize);
    int32_t Position() const { return FPosition; }

private:
    TLarderTable& FTable;
    TLarderField& FField;
    uint8_t* FBuffer;
    bool FWrite;
    bool FOpened = false;
    bool FModified = false;
    int32_t FPosition = 0;
};

} // namespace larder
