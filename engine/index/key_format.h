// The keys of one index: building a key from a record buffer, comparing two
// keys in index order, and completing partial keys for searches and ranges.
// Everything that depends only on the index definition, the fields and the
// table's locale is worked out once by Prepare, so the per-key operations
// neither allocate nor look anything up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/os/locale.h"
#include "engine/types/field_definition.h"
#include "engine/types/index_definition.h"
#include "engine/types/index_format.h"

namespace larder {

namespace os {
class TLocaleCollator;
}

// Every key buffer has this size: the longest key with its record ID suffix.
inline constexpr std::size_t KeyBufferSize = MaxKeyLength + KeySuffixSize; // 4110
using TLarderKeyBuffer = std::array<uint8_t, KeyBufferSize>;

// Full-text keys: raw prefix, text, raw tail.
inline constexpr std::size_t FullTextTextStart = 3;
inline constexpr std::size_t FullTextTextEnd = 64;

// How a field's value becomes its key form.
enum TLarderKeyValueKind : uint8_t {
    kvString, // text up to its terminator, zero-filled
    kvInt16,  // big-endian, top bit inverted
    kvUInt16, // big-endian
    kvInt32,  // big-endian, top bit inverted
    kvInt64,  // big-endian, top bit inverted
    kvDouble, // negative: complemented; otherwise top bit set; big-endian
    kvBcd,    // the currency form as a 64-bit integer
    kvBytes,  // the stored bytes
};

// The kind of a field's key form and its width in a key (without the null byte).
TLarderKeyValueKind KeyValueKind(const TLarderFieldDefinition& Field);
uint16_t KeyValueWidth(const TLarderFieldDefinition& Field);

// Writes the key form of one value. Value holds the field's stored bytes
// (for strings the text, zero-terminated within Width bytes); Out receives
// Width bytes. Text is copied as it is: upper-casing is the caller's.
void EncodeKeyValue(TLarderKeyValueKind Kind, uint16_t Width, const uint8_t* Value, uint8_t* Out);
// The key forms of the numeric types, for callers that hold a number.
void EncodeInt32Key(int32_t Value, uint8_t* Out);
void EncodeInt64Key(int64_t Value, uint8_t* Out);
void EncodeDoubleKey(double Value, uint8_t* Out);

// The table's side of a key format: its fields and locale.
struct TLarderKeyTable {
    // Stored field definitions, field number N at element N - 1.
    std::span<const TLarderFieldDefinition> Fields;
    uint16_t RecordLength = 0;
    uint32_t LocaleID = 0;
    // The locale's character map (its first and last entries fill partial keys).
    const TLarderLocaleCharMap* CharMap = nullptr;
    std::string TableName;
};

class TLarderKeyFormat {
public:
    // One key field: where its segment lies in the key and its value in the record.
    struct TSegment {
        uint16_t KeyOffset;    // the segment's null byte
        uint16_t Width;        // value bytes after the null byte
        uint16_t RecordOffset; // the field's null flag (the value itself for a pseudo-field)
        uint16_t FieldNum;     // key field code
        TLarderKeyValueKind Kind;
        bool Pseudo; // record ID or record hash: never null, no flag byte
        bool Descending;
        bool IsString;
        bool Collated; // compared with the locale's collation
    };

    TLarderKeyFormat() = default;

    // Works out the key layout of index slot IndexPos. Raises errHeaderCorrupt when a key
    // field names no field of the table or a BLOB field, when a field lies
    // outside the record, or when the key is longer than a key buffer.
    void Prepare(const TLarderIndexDefinition& Definition, uint8_t IndexPos, const TLarderKeyTable& Table);

    bool Prepared() const { return FPrepared; }
    uint8_t IndexPos() const { return FIndexPos; }
    bool FullText() const { return FFullText; }
    bool Unique() const { return FUnique; }
    bool CaseInsensitive() const { return FCaseInsensitive; }
    uint32_t LocaleID() const { return FLocaleID; }
    // Bytes per key, the record ID suffix of a non-unique index included.
    uint32_t KeySize() const { return FKeySize; }
    // Bytes of the field segments, without the suffix.
    uint32_t FieldsLength() const { return FFieldsLength; }
    uint32_t KeyFieldCount() const { return static_cast<uint32_t>(FSegments.size()); }
    std::span<const TSegment> Segments() const { return FSegments; }

    // The key of the record in Record, into KeySize bytes of Key.
    void GetKeyValues(const uint8_t* Record, uint8_t* Key) const;
    // -1, 0 or 1: Key1 before, equal to or after Key2 over the first
    // CompareLength bytes (at most KeySize).
    int CompareKeys(const uint8_t* Key1, const uint8_t* Key2, std::size_t CompareLength) const {
        // Most indexes compare as plain bytes from end to end.
        if (FBytewise) {
            const int C = std::memcmp(Key1, Key2, CompareLength < FKeySize ? CompareLength : FKeySize);
            return (C > 0) - (C < 0);
        }
        return CompareKeysByRuns(Key1, Key2, CompareLength);
    }
    // Binary search of Count keys laid out Stride bytes apart from Keys, in
    // index order: the number (from 1) of the last key at or below Key over
    // CompareLength bytes, 0 when every key is above it. Equal tells whether
    // that key equals Key.
    int32_t FindLastAtOrBelow(const uint8_t* Keys, std::size_t Stride, int32_t Count, const uint8_t* Key,
                              std::size_t CompareLength, bool& Equal) const;
    // Whether the record's key equals Key over CompareLength bytes.
    bool RecordMatchesKey(const uint8_t* Record, const uint8_t* Key, std::size_t CompareLength) const;
    // Width of the first FieldCount segments, null bytes included.
    uint32_t GetKeyLength(uint32_t FieldCount) const;
    // Significant length of a search on SearchFieldCount whole fields and the
    // first PartialLength characters of the next one.
    uint32_t GetSearchKeyLength(uint32_t SearchFieldCount, uint32_t PartialLength) const;
    // Keep Length bytes and complete the key with the lowest (highest) values.
    void FillKeyLow(uint8_t* Key, std::size_t Length) const;
    void FillKeyHigh(uint8_t* Key, std::size_t Length) const;
    void MakeLowestKey(uint8_t* Key) const;
    void MakeHighestKey(uint8_t* Key) const;

private:
    // A stretch of the key compared in one go: neighbouring bytewise segments
    // of one direction (and the suffix) share a run; a collated segment has
    // one of its own.
    struct TRun {
        uint16_t Start;
        uint16_t End;
        int8_t Sign; // 1 ascending, -1 descending
        bool Collated;
    };

    void BuildRuns();
    int CompareKeysByRuns(const uint8_t* Key1, const uint8_t* Key2, std::size_t CompareLength) const;
    void FillKey(uint8_t* Key, std::size_t Length, bool High) const;
    int CollateTexts(const uint8_t* Text1, const uint8_t* Text2, std::size_t MaxLength) const;
    int CompareFullTextKeys(const uint8_t* Key1, const uint8_t* Key2) const;

    std::vector<TSegment> FSegments;
    std::vector<TRun> FRuns;
    const os::TLocaleCollator* FCollator = nullptr;
    uint32_t FKeySize = 0;
    uint32_t FFieldsLength = 0;
    uint32_t FLocaleID = 0;
    uint8_t FIndexPos = NoIndexPos;
    uint8_t FCharLow = 0;    // the locale's lowest-collating byte
    uint8_t FCharHigh = 255; // and its highest
    bool FUnique = true;
    bool FCaseInsensitive = false;
    bool FFullText = false;
    bool FPrepared = false;
    bool FBytewise = false; // one ascending bytewise run over the whole key
};

} // namespace larder
