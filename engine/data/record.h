// A cached record of a data file: the whole record, RecordLength bytes.
#pragma once

#include <cstdint>

#include "engine/files/buffer.h"
#include "engine/types/md5_digest.h"

namespace larder {

class TLarderDataFile;

class TLarderRecord : public TLarderBuffer {
public:
    explicit TLarderRecord(TLarderDataFile& DataFile);

    uint8_t GetStatus() const;
    void SetStatus(uint8_t Value);
    int32_t GetID() const;
    void SetID(int32_t Value);
    TMD5Digest GetHash() const;
    void SetHash(const TMD5Digest& Value);
    // The next deleted record of a deleted one; 0 for an active record.
    int32_t GetNextFreeNumber() const;
    void SetNextFreeNumber(int32_t Value);
    // Bytes 1-4 as they are. Setting them does not mark the record dirty: a
    // reader stamps its cached copy with the record's own number.
    int32_t GetOriginalNumber() const;
    void SetOriginalNumber(int32_t Value);

    // Deciphers the record's slot of the read buffer in place when the table
    // is encrypted, then takes it.
    void Read(const uint8_t* ReadBuffer) override;
    // A record's Read takes all of its bytes: nothing to zero first.
    void InitializeForRead(int32_t DefinitionPos) override;
    // Puts the record into its slot, then enciphers the slot.
    void Write(uint8_t* WriteBuffer) override;

private:
    TLarderDataFile& DataFile() const;
};

} // namespace larder
