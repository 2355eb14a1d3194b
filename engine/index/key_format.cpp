// Keys of one index: layout, building, comparison and completion.
#include "engine/index/key_format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "engine/data/record_format.h"
#include "engine/errors/error_codes.h"
#include "engine/files/engine_base.h"
#include "engine/os/locale_services.h"
#include "engine/types/bcd.h"
#include "engine/types/field_types.h"

namespace larder {

// Turns records into fixed-size binary keys and orders them. A key is a row of segments, each a
// null byte followed by a value encoded so that byte order is value order, with the record ID
// behind them when the index is not unique. Prepare must run first: it checks the definition
// against the table and derives the segments, which drive building and completion, and the runs,
// which drive comparison. Searching a page of sorted keys uses the same comparison, so both must
// see keys laid out by the same prepared format. The full-text index has a fixed layout and takes
// its own branch throughout.
static_assert(std::endian::native == std::endian::little, "key forms are built from little-endian values");

namespace {

template <typename T>
T LoadValue(const uint8_t* Source) {
    // Copying avoids an unaligned read: values in records and keys can start at any address.
    T Value;
    std::memcpy(&Value, Source, sizeof(T));
    return Value;
}

template <typename T>
void StoreBigEndian(T Value, uint8_t* Out) {
    // The most significant byte must come first, or a bytewise comparison would not follow the
    // numbers: 0x0102 is stored as 01 02 and sorts below 0x0200.
    if constexpr (sizeof(T) == 2)
        Value = static_cast<T>(__builtin_bswap16(Value));
    else if constexpr (sizeof(T) == 4)
        Value = static_cast<T>(__builtin_bswap32(Value));
    else
        Value = static_cast<T>(__builtin_bswap64(Value));
    std::memcpy(Out, &Value, sizeof(T));
}

// Signed values: flipping the sign bit maps the two's complement range onto
// the unsigned range in the same order.
void EncodeInt16Key(int16_t Value, uint8_t* Out) {
    // For example -1 (FFFF) becomes 7FFF and 0 becomes 8000, so -1 sorts first.
    StoreBigEndian(static_cast<uint16_t>(static_cast<uint16_t>(Value) ^ 0x8000u), Out);
}

int64_t BcdKeyValue(const uint8_t* Stored) {
    TBcd Value;
    std::memcpy(&Value, Stored, sizeof(Value));
    int64_t Currency = 0;
    if (BcdToCurrency(Value, Currency))
        return Currency;
    // Beyond the currency range: the nearest end keeps the order; a damaged
    // value keys as zero, like an empty one.
    if (!BcdIsValid(Value))
        return 0;
    // Values beyond the range on the same side share one key value, so the key alone does not tell
    // them apart.
    return BcdIsNegative(Value) ? INT64_MIN : INT64_MAX;
}

// Library comparisons may return any magnitude. Callers multiply or return the result as a
// direction, so it is reduced to -1, 0 or 1.
int Sign(int Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

// Text of a key segment: up to its terminator, at most MaxLength bytes.
// Segments are short; a word at a time beats both a byte loop and a library
// call here.
inline std::size_t TextLength(const uint8_t* Text, std::size_t MaxLength) {
    std::size_t Length = 0;
    // A word is read only if it fits entirely within MaxLength, so nothing beyond the segment is
    // touched; the rest is done byte by byte.
    for (; Length + 8 <= MaxLength; Length += 8) {
        const uint64_t Word = LoadValue<uint64_t>(Text + Length);
        // The lowest flagged byte is always the first zero byte.
        const uint64_t Zeros = (Word - 0x0101010101010101ull) & ~Word & 0x8080808080808080ull;
        // A zero byte sets the top bit of its own byte. If the fourth byte is the first zero, the
        // lowest flag is bit 31, and 31 / 8 = 3 is the text length within this word.
        if (Zeros != 0)
            return Length + std::size_t(std::countr_zero(Zeros)) / 8;
    }
    while (Length < MaxLength && Text[Length] != 0) ++Length;
    return Length;
}

// Bytewise unsigned comparison of two key parts, a word at a time: keys are
// compared on every step of every descent, and their parts are short enough
// that a library call costs more than the comparison.
inline int CompareBytes(const uint8_t* A, const uint8_t* B, std::size_t Length) {
    std::size_t I = 0;
    for (; I + 8 <= Length; I += 8) {
        const uint64_t WA = LoadValue<uint64_t>(A + I), WB = LoadValue<uint64_t>(B + I);
        // Swapping makes the first byte in memory the most significant, so one integer comparison
        // is decided by the first differing byte, as a bytewise one would be.
        if (WA != WB)
            return __builtin_bswap64(WA) < __builtin_bswap64(WB) ? -1 : 1;
    }
    if (I == Length)
        return 0;
    // With Length 13 the loop has compared bytes 0 to 7; this word covers 5 to 12, of which 5 to 7
    // are known to be equal. Below 8 bytes such a word would start before the key part, so those
    // go to the byte loop.
    if (Length >= 8) {
        // The last word overlaps bytes already found equal.
        const uint64_t WA = LoadValue<uint64_t>(A + Length - 8), WB = LoadValue<uint64_t>(B + Length - 8);
        if (WA == WB)
            return 0;
        return __builtin_bswap64(WA) < __builtin_bswap64(WB) ? -1 : 1;
    }
    for (; I < Length; ++I)
        if (A[I] != B[I])
            return A[I] < B[I] ? -1 : 1;
    return 0;
}

} // namespace

// --- Key forms ---------------------------------------------------------------

TLarderKeyValueKind KeyValueKind(const TLarderFieldDefinition& Field) {
    // Types that share a stored form share a kind. Types not listed are keyed as raw bytes; a BLOB
    // would land there too, but Prepare rejects it beforehand.
    switch (Field.DataType) {
    case dtString: return kvString;
    case dtDate:
    case dtInteger:
    case dtTime: return kvInt32;
    case dtSmallInt: return kvInt16;
    case dtBoolean:
    case dtWord: return kvUInt16;
    case dtLargeInt: return kvInt64;
    case dtFloat:
    case dtTimeStamp: return kvDouble;
    case dtBcd: return kvBcd;
    default: return kvBytes;
    }
}

uint16_t KeyValueWidth(const TLarderFieldDefinition& Field) {
    // The width leaves out the null byte. A BCD value takes 8 bytes because it is keyed as a
    // 64-bit integer, whatever its stored size; strings and raw bytes keep the field's size.
    switch (KeyValueKind(Field)) {
    case kvInt16:
    case kvUInt16: return 2;
    case kvInt32: return 4;
    case kvInt64:
    case kvDouble:
    case kvBcd: return 8;
    case kvString:
    case kvBytes: break;
    }
    return Field.DataSize;
}

// -1 gives 7F FF FF FF, 0 gives 80 00 00 00 and 1 gives 80 00 00 01, which sort in that order.
void EncodeInt32Key(int32_t Value, uint8_t* Out) { StoreBigEndian(static_cast<uint32_t>(Value) ^ 0x80000000u, Out); }

void EncodeInt64Key(int64_t Value, uint8_t* Out) {
    // INT64_MIN becomes eight 00 bytes and INT64_MAX eight FF bytes, so the clamped BCD values
    // land at the two ends.
    StoreBigEndian(static_cast<uint64_t>(Value) ^ 0x8000000000000000ull, Out);
}

void EncodeDoubleKey(double Value, uint8_t* Out) {
    uint64_t Bits = std::bit_cast<uint64_t>(Value);
    // -0.0 is not below 0: it only gains the bit it already has, as +0.0 does.
    if (Value < 0)
        Bits = ~Bits;
    else
        Bits |= 0x8000000000000000ull;
    StoreBigEndian(Bits, Out);
}

// Value points behind the field's null byte. Width matters for strings and raw bytes; the numeric
// kinds write their own fixed size, so Out must have that room. No case folding happens here.
void EncodeKeyValue(TLarderKeyValueKind Kind, uint16_t Width, const uint8_t* Value, uint8_t* Out) {
    switch (Kind) {
    case kvString: {
        std::size_t Length = TextLength(Value, Width);
        std::memcpy(Out, Value, Length);
        // Zeroing the tail keeps leftover bytes behind the terminator out of the key, so equal
        // texts give equal segments.
        std::memset(Out + Length, 0, Width - Length);
        break;
    }
    case kvInt16: EncodeInt16Key(LoadValue<int16_t>(Value), Out); break;
    case kvUInt16: StoreBigEndian(LoadValue<uint16_t>(Value), Out); break;
    case kvInt32: EncodeInt32Key(LoadValue<int32_t>(Value), Out); break;
    case kvInt64: EncodeInt64Key(LoadValue<int64_t>(Value), Out); break;
    case kvDouble: EncodeDoubleKey(LoadValue<double>(Value), Out); break;
    case kvBcd: EncodeInt64Key(BcdKeyValue(Value), Out); break;
    case kvBytes: std::memcpy(Out, Value, Width); break;
    }
}

// --- Layout ------------------------------------------------------------------

void TLarderKeyFormat::Prepare(const TLarderIndexDefinition& Definition, uint8_t IndexPos,
                               const TLarderKeyTable& Table) {
    // Cleared first and set again at the end, so a definition that raises an error leaves the
    // format unprepared rather than half valid. Emptying the lists lets the same object be
    // prepared again.
    FPrepared = false;
    FBytewise = false;
    FSegments.clear();
    FRuns.clear();
    FIndexPos = IndexPos;
    FLocaleID = Table.LocaleID;
    FUnique = Definition.KeyUnique != 0;
    FCaseInsensitive = Definition.KeyCaseInsensitive != 0;
    FFullText = IndexPos == FullTextIndexPos;
    FCharLow = Table.CharMap ? (*Table.CharMap)[0] : 0;
    FCharHigh = Table.CharMap ? (*Table.CharMap)[255] : 255;
    // A null collator stands for the standard locale, whose strings compare by their bytes.
    FCollator = FLocaleID != AnsiStandardLocaleID ? &os::LocaleCollator(FLocaleID, os::ckKey) : nullptr;

    auto Corrupt = [&]() { RaiseError(errHeaderCorrupt, {.TableName = Table.TableName}); };

    // Segments and runs stay empty for this index, so methods that use them must handle FFullText
    // or cope with empty lists.
    if (FFullText) {
        // Its keys are built by full-text indexing; only their size is fixed.
        FUnique = false;
        FKeySize = FullTextKeySize;
        FFieldsLength = FullTextKeySize;
        FPrepared = true;
        return;
    }

    const TLarderFieldDefinition RecordIDField = MakeRecordIDFieldDefinition();
    const TLarderFieldDefinition RecordHashField = MakeRecordHashFieldDefinition();
    uint32_t Position = 0;
    for (uint32_t I = 0; I < MaxKeyFields; ++I) {
        const uint16_t Code = Definition.KeyFields[I];
        if (Code == 0)
            break;
        const TLarderFieldDefinition* Field = nullptr;
        bool Pseudo = false;
        if (Code == KeyFieldRecordID) {
            Field = &RecordIDField;
            Pseudo = true;
        } else if (Code == KeyFieldRecordHash) {
            Field = &RecordHashField;
            Pseudo = true;
        } else if (Code <= Table.Fields.size() && Table.Fields[Code - 1].FieldNum == Code) {
            // When the fields are stored in number order, field N sits at N - 1 and is found at
            // once; the scan below covers any other order. Code is not 0 here, so the index does
            // not wrap.
            Field = &Table.Fields[Code - 1];
        } else {
            for (const TLarderFieldDefinition& F : Table.Fields)
                if (F.FieldNum == Code)
                    Field = &F;
        }
        if (!Field || Field->DataType == dtBlob)
            Corrupt();

        TSegment S{};
        S.KeyOffset = static_cast<uint16_t>(Position);
        S.Width = KeyValueWidth(*Field);
        S.RecordOffset = Field->Offset;
        S.FieldNum = Code;
        S.Kind = KeyValueKind(*Field);
        S.Pseudo = Pseudo;
        S.Descending = Definition.KeyDescendingFields[I] != 0;
        S.IsString = S.Kind == kvString;
        S.Collated = S.IsString && FCollator != nullptr;
        // Every byte the key is built from must lie inside the record.
        const uint32_t ReadSize = S.Kind == kvBcd ? uint32_t(sizeof(TBcd)) : uint32_t(S.Width);
        // An ordinary field has a null byte in front of its value, a pseudo field does not. A
        // 4-byte integer at offset 10 ends at 10 + 1 + 4 = 15, which RecordLength must reach. For
        // BCD the whole stored value counts, not its 8 key bytes.
        const uint32_t ValueEnd = uint32_t(Field->Offset) + (Pseudo ? 0 : 1) + ReadSize;
        if (S.Width == 0 || ValueEnd > Table.RecordLength)
            Corrupt();
        Position += uint32_t(S.Width) + 1;
        // Checked in each round, which also keeps the offsets within the 16 bits they are stored
        // in. The record ID suffix is not part of this limit.
        if (Position > MaxKeyLength)
            Corrupt();
        FSegments.push_back(S);
    }
    if (FSegments.empty())
        Corrupt();
    FFieldsLength = Position;
    // The record ID makes the keys of records with equal field values distinct; a unique index
    // needs no such suffix.
    FKeySize = Position + (FUnique ? 0 : KeySuffixSize);
    BuildRuns();
    // A single ascending run without collation that covers the whole key can be compared by one
    // memcmp, which FindLastAtOrBelow uses.
    FBytewise = !FFullText && FRuns.size() == 1 && !FRuns[0].Collated && FRuns[0].Sign == 1 && FRuns[0].Start == 0 &&
                FRuns[0].End == FKeySize;
    FPrepared = true;
}

void TLarderKeyFormat::BuildRuns() {
    // Neighbouring segments with the same direction and no collation merge into one run. Ascending
    // int32 (bytes 0 to 4) and int16 (5 to 7) become one run from 0 to 8; a descending segment
    // next starts another. A collated segment stays alone, because its null byte and its text are
    // compared in different ways.
    for (const TSegment& S : FSegments) {
        const int8_t Sign = S.Descending ? -1 : 1;
        const uint16_t End = static_cast<uint16_t>(S.KeyOffset + S.Width + 1);
        if (!S.Collated && !FRuns.empty() && !FRuns.back().Collated && FRuns.back().Sign == Sign)
            FRuns.back().End = End;
        else
            FRuns.push_back({S.KeyOffset, End, Sign, S.Collated});
    }
    if (!FUnique) {
        // The record ID suffix compares ascending, bytewise.
        const uint16_t End = static_cast<uint16_t>(FKeySize);
        // The last run exists because Prepare rejects a definition without segments before calling
        // this.
        if (!FRuns.back().Collated && FRuns.back().Sign == 1)
            FRuns.back().End = End;
        else
            FRuns.push_back({static_cast<uint16_t>(FFieldsLength), End, 1, false});
    }
}

// --- Building ----------------------------------------------------------------

void TLarderKeyFormat::GetKeyValues(const uint8_t* Record, uint8_t* Key) const {
    // The string branch below copies just the text and relies on these zeros for the rest of the
    // segment.
    std::memset(Key, 0, FKeySize);
    if (FFullText)
        return;
    for (const TSegment& S : FSegments) {
        uint8_t* Out = Key + S.KeyOffset;
        const uint8_t* Value = Record + S.RecordOffset;
        // Record ID and hash have no null byte in the record, so they are marked present and their
        // value is read from the offset itself. For other fields, null gets 0 and sorts below any
        // value when ascending.
        if (S.Pseudo) {
            Out[0] = 1;
        } else {
            Out[0] = Value[0] != 0 ? 1 : 0;
            ++Value;
        }
        if (S.IsString) {
            // Bytes after the terminator stay zero. Texts are short: one
            // loop copies and finds the end, without a call.
            uint8_t* Text = Out + 1;
            std::size_t Length = 0;
            while (Length < S.Width && Value[Length] != 0) {
                Text[Length] = Value[Length];
                ++Length;
            }
            // Case is folded when the key is built; the comparisons do not fold it, so a search
            // key must be folded the same way to match.
            if (FCaseInsensitive && Length > 0)
                os::UpperCase(FLocaleID, reinterpret_cast<char*>(Out + 1), Length);
        } else {
            EncodeKeyValue(S.Kind, S.Width, Value, Out + 1);
        }
    }
    // Stored in the sortable integer form so that the runs can compare it bytewise, ascending,
    // even behind descending segments.
    if (!FUnique)
        EncodeInt32Key(GetRecordID(Record), Key + FFieldsLength);
}

// --- Comparing ---------------------------------------------------------------

int TLarderKeyFormat::CollateTexts(const uint8_t* Text1, const uint8_t* Text2, std::size_t MaxLength) const {
    // Texts that agree byte for byte up to their terminator collate equal;
    // within a key most segments before the deciding one end here, so the
    // collator only sees texts that differ.
    std::size_t Same = 0;
    while (Same < MaxLength && Text1[Same] == Text2[Same]) {
        if (Text1[Same] == 0)
            return 0;
        ++Same;
    }
    if (Same == MaxLength)
        return 0;
    // The common part holds no terminator, so counting can resume at the first difference. The
    // whole texts are still passed on, since collation may depend on more than the differing
    // characters.
    const std::size_t Length1 = Same + TextLength(Text1 + Same, MaxLength - Same);
    const std::size_t Length2 = Same + TextLength(Text2 + Same, MaxLength - Same);
    return Sign(os::CompareString(*FCollator, std::string_view(reinterpret_cast<const char*>(Text1), Length1),
                                  std::string_view(reinterpret_cast<const char*>(Text2), Length2)));
}

// The first run that differs decides, and its sign turns the result round for descending fields: 5
// against 3 gives -1 there, so 5 comes first. A CompareLength of 0 makes any two keys equal; the
// full-text branch ignores it.
int TLarderKeyFormat::CompareKeysByRuns(const uint8_t* Key1, const uint8_t* Key2, std::size_t CompareLength) const {
    if (FFullText)
        return CompareFullTextKeys(Key1, Key2);
    if (CompareLength > FKeySize)
        CompareLength = FKeySize;
    for (const TRun& R : FRuns) {
        // Runs are in key order, so the first one that starts at or behind the cut ends the
        // comparison.
        if (R.Start >= CompareLength)
            break;
        if (!R.Collated) {
            const std::size_t End = std::min<std::size_t>(R.End, CompareLength);
            const int C = CompareBytes(Key1 + R.Start, Key2 + R.Start, End - R.Start);
            if (C != 0)
                return C < 0 ? -R.Sign : R.Sign;
            continue;
        }
        // The null byte is compared apart from the text, as it must not reach the collator. The
        // run's sign applies here too, so nulls come last in a descending field.
        const uint8_t Null1 = Key1[R.Start], Null2 = Key2[R.Start];
        if (Null1 != Null2)
            return Null1 < Null2 ? -R.Sign : R.Sign;
        // A cut inside the segment compares that many characters; a cut right
        // after the null byte compares none.
        const std::size_t Characters = std::min<std::size_t>(R.End - R.Start - 1, CompareLength - R.Start - 1);
        if (Characters == 0)
            continue;
        const int C = CollateTexts(Key1 + R.Start + 1, Key2 + R.Start + 1, Characters);
        if (C != 0)
            return C * R.Sign;
    }
    return 0;
}

namespace {

// The binary search of FindLastAtOrBelow over Compare(entry), which orders
// the entry numbered from 1 against the key.
template <class TCompare>
int32_t SearchLastAtOrBelow(int32_t Count, TCompare Compare, bool& Equal) {
    // An equal entry moves the search right, so it ends on the last of several equal ones. With 3,
    // 5, 5, 8 and key 5 it probes entries 2, 3 and 4 and returns 3 with Equal true. Each hit lies
    // right of the one before, so Equal belongs to Last. If the key is below the first entry, or
    // Count is 0, the result is 0.
    int32_t Low = 1, High = Count, Last = 0;
    Equal = false;
    while (Low <= High) {
        const int32_t Mid = (Low + High) / 2;
        const int C = Compare(Mid);
        if (C <= 0) {
            Last = Mid;
            Equal = C == 0;
            Low = Mid + 1;
        } else {
            High = Mid - 1;
        }
    }
    return Last;
}

} // namespace

int32_t TLarderKeyFormat::FindLastAtOrBelow(const uint8_t* Keys, std::size_t Stride, int32_t Count, const uint8_t* Key,
                                            std::size_t CompareLength, bool& Equal) const {
    // Entries count from 1 and lie Stride bytes apart. They must be sorted in this format's order,
    // or the halving can miss the right entry.
    auto EntryKey = [&](int32_t N) { return Keys + std::size_t(N - 1) * Stride; };
    if (FBytewise) {
        // The common case without a call per probe.
        const std::size_t Length = CompareLength < FKeySize ? CompareLength : FKeySize;
        return SearchLastAtOrBelow(
            Count, [&](int32_t N) { return std::memcmp(EntryKey(N), Key, Length); }, Equal);
    }
    return SearchLastAtOrBelow(
        Count, [&](int32_t N) { return CompareKeysByRuns(EntryKey(N), Key, CompareLength); }, Equal);
}

int TLarderKeyFormat::CompareFullTextKeys(const uint8_t* Key1, const uint8_t* Key2) const {
    // The raw prefix decides first, then the text, collated if there is a collator, and the raw
    // tail last. Texts that collate equal can thus still differ by their tail.
    int C = std::memcmp(Key1, Key2, FullTextTextStart);
    if (C != 0)
        return Sign(C);
    constexpr std::size_t TextWidth = FullTextTextEnd - FullTextTextStart;
    if (FCollator)
        C = CollateTexts(Key1 + FullTextTextStart, Key2 + FullTextTextStart, TextWidth);
    else
        C = std::memcmp(Key1 + FullTextTextStart, Key2 + FullTextTextStart, TextWidth);
    if (C != 0)
        return Sign(C);
    return Sign(std::memcmp(Key1 + FullTextTextEnd, Key2 + FullTextTextEnd, FullTextKeySize - FullTextTextEnd));
}

bool TLarderKeyFormat::RecordMatchesKey(const uint8_t* Record, const uint8_t* Key, std::size_t CompareLength) const {
    // Builds the record's whole key but compares no more than CompareLength bytes, so a key with
    // just its leading part filled can be matched.
    TLarderKeyBuffer RecordKey;
    GetKeyValues(Record, RecordKey.data());
    return CompareKeys(Key, RecordKey.data(), CompareLength) == 0;
}

// --- Lengths and completion --------------------------------------------------

uint32_t TLarderKeyFormat::GetKeyLength(uint32_t FieldCount) const {
    if (FFullText)
        return 0;
    // The offset of the segment after the counted ones is their total length: with widths 20 and
    // 4, one field gives 21 and two or more give 26. The record ID suffix is not counted.
    if (FieldCount >= FSegments.size())
        return FFieldsLength;
    return FSegments[FieldCount].KeyOffset;
}

uint32_t TLarderKeyFormat::GetSearchKeyLength(uint32_t SearchFieldCount, uint32_t PartialLength) const {
    uint32_t Length = GetKeyLength(SearchFieldCount);
    if (PartialLength != 0 && SearchFieldCount < FSegments.size()) {
        // Never beyond the partial field's own segment.
        const TSegment& S = FSegments[SearchFieldCount];
        // The added 1 is the partial field's null byte. After a 5-byte integer segment, 3
        // characters of a 20-wide string give 5 + 3 + 1 = 9, and 50 characters are cut to 5 + 21 =
        // 26.
        Length += std::min<uint32_t>(PartialLength, S.Width) + 1;
    }
    return Length;
}

// Completes a key from byte Length on and leaves the bytes before it as they are.
void TLarderKeyFormat::FillKey(uint8_t* Key, std::size_t Length, bool High) const {
    if (FFullText) {
        // Raw prefix, text, raw tail.
        const uint8_t Raw = High ? 255 : 0;
        const uint8_t Text = High ? FCharHigh : FCharLow;
        for (std::size_t P = Length; P < FullTextKeySize; ++P)
            Key[P] = (P >= FullTextTextStart && P < FullTextTextEnd) ? Text : Raw;
        return;
    }
    for (const TSegment& S : FSegments) {
        const std::size_t End = S.KeyOffset + S.Width + 1u;
        if (End <= Length)
            continue;
        // If Length falls inside this segment, just its rest is filled. If it falls before, the
        // null byte is filled as well: an ascending integer filled high gets 255 there, above the
        // 0 or 1 of a built key.
        const std::size_t From = std::max<std::size_t>(S.KeyOffset, Length);
        // Lowest in index order: the lowest byte ascending, the highest descending.
        const bool Top = High != S.Descending;
        const uint8_t Fill = S.IsString ? (Top ? FCharHigh : FCharLow) : (Top ? 255 : 0);
        std::memset(Key + From, Fill, End - From);
    }
    // Present in a non-unique index only. The suffix is always ascending, so High alone picks the
    // byte.
    if (FKeySize > FFieldsLength) {
        const std::size_t From = std::max<std::size_t>(FFieldsLength, Length);
        if (From < FKeySize)
            std::memset(Key + From, High ? 255 : 0, FKeySize - From);
    }
}

void TLarderKeyFormat::FillKeyLow(uint8_t* Key, std::size_t Length) const { FillKey(Key, Length, false); }

void TLarderKeyFormat::FillKeyHigh(uint8_t* Key, std::size_t Length) const { FillKey(Key, Length, true); }

void TLarderKeyFormat::MakeLowestKey(uint8_t* Key) const {
    FillKey(Key, 0, false);
    if (FFullText) {
        std::memset(Key, 0, FullTextTextStart);
        std::memset(Key + FullTextTextEnd, 0, FullTextKeySize - FullTextTextEnd);
        return;
    }
    // Replaces the filled null bytes by ones a built key can have. Ascending, null (0) comes
    // first; descending, a present value (1) does.
    for (const TSegment& S : FSegments) Key[S.KeyOffset] = S.Descending ? 1 : 0;
}

void TLarderKeyFormat::MakeHighestKey(uint8_t* Key) const {
    FillKey(Key, 0, true);
    if (FFullText)
        return;
    // The reverse of the lowest key: a present value ends an ascending field, null ends a
    // descending one.
    for (const TSegment& S : FSegments) Key[S.KeyOffset] = S.Descending ? 0 : 1;
}

} // namespace larder
