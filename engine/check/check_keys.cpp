// Key forms of the field types: byte order equals value order, so only
// strings under a locale need a collator.
#include "engine/check/check_keys.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/data/record_format.h"
#include "engine/index/key_format.h"
#include "engine/os/locale_services.h"
#include "engine/types/bcd.h"
#include "engine/types/field_types.h"
#include "engine/types/index_format.h"

namespace larder::tool {

namespace {

// The definition behind a key field code; null for an unknown code.
const TLarderFieldDefinition* KeyField(std::span<const TLarderFieldDefinition> Fields, uint16_t Code,
                                       TLarderFieldDefinition& Pseudo) {
    // The two pseudo codes are answered with a definition built in the caller's Pseudo, so the
    // returned pointer holds good until the next call with the same object.
    if (Code == KeyFieldRecordID) {
        Pseudo = MakeRecordIDFieldDefinition();
        return &Pseudo;
    }
    if (Code == KeyFieldRecordHash) {
        Pseudo = MakeRecordHashFieldDefinition();
        return &Pseudo;
    }
    // Other codes are positions counted from 1: code 1 is Fields[0], and with three fields code 4
    // gives null, at which both callers stop.
    if (Code >= 1 && Code <= Fields.size())
        return &Fields[Code - 1];
    return nullptr;
}

// Writes the low Bytes bytes, highest first, so that memcmp orders them as numbers. Flipping the
// top bit of a signed value puts negatives below the rest: in two bytes -1 becomes 7F FF, 0
// becomes 80 00 and 1 becomes 80 01.
void BigEndian(uint8_t* Out, uint64_t Value, int Bytes, bool Signed) {
    for (int I = 0; I < Bytes; ++I) Out[I] = static_cast<uint8_t>(Value >> (8 * (Bytes - 1 - I)));
    if (Signed)
        Out[0] ^= 0x80;
}

// Copies byte by byte because a value that follows its null byte in the record need not be aligned
// for T.
template <typename T>
T Load(const uint8_t* P) {
    T V;
    std::memcpy(&V, P, sizeof V);
    return V;
}

// Expects Out to be zeroed, since a string shorter than W leaves its tail untouched. The numeric
// cases write their fixed 2, 4 or 8 bytes whatever W says.
void KeyValue(const TLarderFieldDefinition& D, const uint8_t* Value, uint8_t* Out, uint16_t W, bool CaseInsensitive,
              int32_t LocaleID) {
    switch (D.DataType) {
    case dtString: {
        // A string that fills its whole width has no terminator, so the scan is bounded by W.
        const std::size_t Length = strnlen(reinterpret_cast<const char*>(Value), W);
        std::memcpy(Out, Value, Length);
        if (CaseInsensitive)
            os::UpperCase(static_cast<uint32_t>(LocaleID), reinterpret_cast<char*>(Out), Length);
        return;
    }
    case dtDate:
    case dtInteger:
    case dtTime: BigEndian(Out, static_cast<uint32_t>(Load<int32_t>(Value)), 4, true); return;
    case dtSmallInt: BigEndian(Out, static_cast<uint16_t>(Load<int16_t>(Value)), 2, true); return;
    case dtBoolean:
    case dtWord: BigEndian(Out, Load<uint16_t>(Value), 2, false); return;
    case dtLargeInt: BigEndian(Out, static_cast<uint64_t>(Load<int64_t>(Value)), 8, true); return;
    case dtFloat:
    case dtTimeStamp: {
        double V = Load<double>(Value);
        if (V == 0)
            V = 0; // -0.0 keys like +0.0
        uint64_t Bits;
        std::memcpy(&Bits, &V, sizeof Bits);
        // Inverting a negative makes the larger magnitude sort lower and clears its top bit; the
        // others get that bit set below. So -2.0 starts 3F FF, -1.0 starts 40 0F and 1.0 starts BF
        // F0.
        BigEndian(Out, V < 0 ? ~Bits : Bits, 8, false);
        if (!(V < 0))
            Out[0] |= 0x80;
        return;
    }
    case dtBcd: {
        TBcd Bcd;
        std::memcpy(&Bcd, Value, sizeof Bcd);
        int64_t Currency = 0;
        // A BCD value that does not convert is keyed as zero.
        if (!BcdToCurrency(Bcd, Currency))
            Currency = 0;
        BigEndian(Out, static_cast<uint64_t>(Currency), 8, true);
        return;
    }
    default: std::memcpy(Out, Value, W); return;
    }
}

} // namespace

std::vector<uint8_t> BuildCheckKey(const TLarderIndexDefinition& Index, std::span<const TLarderFieldDefinition> Fields,
                                   int32_t LocaleID, const uint8_t* Record) {
    // Zero filling pads short strings and leaves whatever no segment reaches the same in two keys,
    // so bytewise comparison stays meaningful.
    std::vector<uint8_t> Key(Index.KeySize, 0);
    std::size_t Pos = 0;
    TLarderFieldDefinition Pseudo;
    const std::size_t Count = std::min<std::size_t>(Index.KeyFieldCount, MaxKeyFields);
    for (std::size_t I = 0; I < Count && Index.KeyFields[I] != 0; ++I) {
        const TLarderFieldDefinition* D = KeyField(Fields, Index.KeyFields[I], Pseudo);
        if (D == nullptr)
            break;
        const uint16_t W = KeyValueWidth(*D);
        // A segment is one null byte and W value bytes; one that would pass the end of the key
        // stops the build.
        if (Pos + 1u + W > Key.size())
            break;
        // A pseudo field has no null byte in the record: it counts as present and its value starts
        // at the offset itself, not one byte later.
        const bool Pseudofield = IsPseudoField(*D);
        const bool HasValue = Pseudofield || Record[D->Offset] != 0;
        Key[Pos] = HasValue ? 1 : 0;
        KeyValue(*D, Record + D->Offset + (Pseudofield ? 0 : 1), Key.data() + Pos + 1, W, Index.KeyCaseInsensitive != 0,
                 LocaleID);
        Pos += 1u + W;
    }
    // The record ID tells apart records with equal field values. Pos stands just past the last
    // segment written.
    if (!Index.KeyUnique && Pos + KeySuffixSize <= Key.size())
        BigEndian(Key.data() + Pos, static_cast<uint32_t>(GetRecordID(Record)), 4, true);
    return Key;
}

int CompareCheckKeys(const TLarderIndexDefinition& Index, std::span<const TLarderFieldDefinition> Fields,
                     int32_t LocaleID, const uint8_t* A, const uint8_t* B) {
    // Steps through the segments by the same rules as BuildCheckKey; if the two differed, values
    // would be compared at the wrong offsets.
    std::size_t Pos = 0;
    TLarderFieldDefinition Pseudo;
    const std::size_t Count = std::min<std::size_t>(Index.KeyFieldCount, MaxKeyFields);
    for (std::size_t I = 0; I < Count && Index.KeyFields[I] != 0; ++I) {
        const TLarderFieldDefinition* D = KeyField(Fields, Index.KeyFields[I], Pseudo);
        if (D == nullptr)
            break;
        const uint16_t W = KeyValueWidth(*D);
        if (Pos + 1u + W > Index.KeySize)
            break;
        int Result;
        // Differing null bytes decide before the values are looked at: 0 sorts before 1, so nulls
        // come first unless the field descends.
        if (A[Pos] != B[Pos]) {
            Result = A[Pos] < B[Pos] ? -1 : 1;
        } else if (D->DataType == dtString && LocaleID != 0) {
            const auto* TA = reinterpret_cast<const char*>(A + Pos + 1);
            const auto* TB = reinterpret_cast<const char*>(B + Pos + 1);
            Result = os::CompareString(static_cast<uint32_t>(LocaleID), os::ckKey, std::string_view(TA, strnlen(TA, W)),
                                       std::string_view(TB, strnlen(TB, W)));
        } else {
            Result = std::memcmp(A + Pos + 1, B + Pos + 1, W);
        }
        if (Result != 0) {
            // Reduced to -1 or 1 first, so that negating it for a descending field cannot
            // overflow.
            Result = Result < 0 ? -1 : 1;
            return Index.KeyDescendingFields[I] ? -Result : Result;
        }
        Pos += 1u + W;
    }
    // What follows the segments, such as the record ID, ascends even when the key fields descend.
    if (Pos < Index.KeySize) {
        const int Result = std::memcmp(A + Pos, B + Pos, Index.KeySize - Pos);
        return Result < 0 ? -1 : (Result > 0 ? 1 : 0);
    }
    return 0;
}

} // namespace larder::tool
