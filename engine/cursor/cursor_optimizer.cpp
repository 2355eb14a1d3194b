// Expression filters: preparing a filter text, rating every condition of its
// tree by what the indexes can answer (with counts from the key statistics
// and costs), reordering AND chains cheapest first, and building bitmaps:
// from key ranges for conditions an index answers, record by record for the
// rest.
//
// A condition on a column becomes a range of keys of an index whose first key
// field is the column. Only the first segment of the key comes from the
// condition; the fields after it and the record-ID suffix are filled lowest
// or highest, so a range holds exactly the keys whose first field satisfies
// the condition.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/cursor/cursor.h"
#include "engine/data/record_format.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/error_record.h"
#include "engine/files/buffer_guard.h"
#include "engine/filters/expr_parser.h"
#include "engine/filters/expr_token.h"
#include "engine/filters/expr_verifier.h"
#include "engine/index/index_file.h"
#include "engine/index/page.h"
#include "engine/managers/table_manager.h"
#include "engine/os/locale_services.h"
#include "engine/types/field_types.h"

namespace larder {

using enum TLarderOptimizeLevel;

namespace {

bool IsComparison(TLarderExprOperator Op) {
    return Op == eoEQ || Op == eoNE || Op == eoGT || Op == eoLT || Op == eoGE || Op == eoLE;
}

bool IsConstant(const TLarderExprToken* Node) { return Node != nullptr && Node->FTokenType == etCONST; }

// Whether the node's bitmap comes from index ranges alone, so that under AND
// it starts empty. A part that reads no column (LIKE '%', Name = '*') keeps
// the records it is handed under AND and needs them handed in.
bool BuildsAlone(const TLarderExprToken& Node) {
    // A node rated lower, or one without a column, needs the caller's records as candidates, so it
    // answers false. BuildNodeBitmap and UpdateExpressionBitmap copy the current bitmap in for
    // such nodes before building them under AND.
    if (Node.FOptimizeLevel != olFull || !Node.ReferencesColumn())
        return false;
    // AND and OR build their left child with the records handed to them; the
    // right one is built apart or from the left's result.
    if (Node.FTokenOperator == eoAND || Node.FTokenOperator == eoOR)
        return Node.FLeftExpToken != nullptr && BuildsAlone(*Node.FLeftExpToken);
    // What is left is one fully rated condition, or a node without a left child to ask.
    // AddRangePlan clears the bitmap before it fills it, so handed-in bits would be lost here
    // anyway.
    return true;
}

bool IsIntegerType(uint8_t Type) {
    return Type == dtSmallInt || Type == dtInteger || Type == dtWord || Type == dtLargeInt;
}

// The column a condition is on: the column itself, or for a case-insensitive
// node the upper-casing of a column.
const TLarderExprToken* ConditionColumn(const TLarderExprToken* Node, bool CaseInsensitiveNode, bool& UpperCased) {
    // UpperCased tells the caller that the column was wrapped in UPPER, which forces the condition
    // onto a case-insensitive index. A null result means that the node has no form an index could
    // answer.
    UpperCased = false;
    if (Node == nullptr)
        return nullptr;
    if (Node->FTokenType == etFIELD)
        return Node;
    if (CaseInsensitiveNode && Node->FTokenOperator == eoUPPER) {
        const TLarderExprToken* Inner = Node->GetArgumentExpToken(0);
        // The operand of UPPER may hang in the argument list or as the left child; both places are
        // tried, and anything but a plain column there is refused.
        if (Inner == nullptr)
            Inner = Node->FLeftExpToken;
        if (Inner != nullptr && Inner->FTokenType == etFIELD) {
            UpperCased = true;
            return Inner;
        }
    }
    return nullptr;
}

// The constant as a whole number or a float.
bool NumericValue(const TLarderExprToken& Constant, bool& Integral, int64_t& Whole, double& Real) {
    // Integral tells the caller which output to read: Whole when true, Real when false. The other
    // output is left as it was.
    Integral = true;
    switch (Constant.FDataType) {
    case dtSmallInt: Whole = Constant.ValueAs<int16_t>(); return true;
    case dtWord: Whole = Constant.ValueAs<uint16_t>(); return true;
    case dtInteger: Whole = Constant.ValueAs<int32_t>(); return true;
    case dtLargeInt: Whole = Constant.ValueAs<int64_t>(); return true;
    case dtFloat:
        if (Constant.FSubType != 0)
            return false;
        Integral = false;
        Real = Constant.ValueAs<double>();
        // NaN and infinities are refused, so the condition is tested on the records instead of
        // being turned into a key.
        return std::isfinite(Real);
    default: return false;
    }
}

template <class T>
bool StoreWhole(int64_t Whole, std::vector<uint8_t>& Bytes) {
    // The value must fit the column's type unchanged. 70000 does not fit 16 signed bits and -1
    // does not fit an unsigned word; a plain cast would wrap either one to the key of a different
    // number.
    if (Whole < int64_t{std::numeric_limits<T>::min()} || Whole > int64_t{std::numeric_limits<T>::max()})
        return false;
    const auto Value = static_cast<T>(Whole);
    std::memcpy(Bytes.data(), &Value, sizeof Value);
    return true;
}

// Integer part of Factor × Cost, truncated toward zero, in 64 bits.
int64_t CostShare(int64_t Cost, int Tenths) { return Cost / 10 * Tenths + Cost % 10 * Tenths / 10; }

} // namespace

// --- Levels ---

TLarderOptimizeLevel TLarderCursor::EvaluateAndOptimizeLevels(TLarderOptimizeLevel LeftLevel,
                                                              TLarderOptimizeLevel RightLevel) {
    // Under AND one usable side is enough to narrow the records, and the other side is then tested
    // on what it leaves. Full with none therefore gives partial.
    if (LeftLevel == olNone && RightLevel == olNone)
        return olNone;
    if (LeftLevel == olFull && RightLevel == olFull)
        return olFull;
    return olPartial;
}

// Under OR a side without an index can match records anywhere in the table, so a single olNone
// makes the whole node olNone. Full with none gives none here, where AND gives partial.
TLarderOptimizeLevel TLarderCursor::EvaluateOrOptimizeLevels(TLarderOptimizeLevel LeftLevel,
                                                             TLarderOptimizeLevel RightLevel) {
    if (LeftLevel == olFull && RightLevel == olFull)
        return olFull;
    if (LeftLevel != olNone && RightLevel != olNone)
        return olPartial;
    return olNone;
}

// --- Conditions an index may answer ---

bool TLarderCursor::GetIndexCondition(const TLarderExprToken& Node, TIndexCondition& Condition) const {
    // Condition is reset first and filled as the checks go on, so after a false result it may be
    // half filled and must not be used. After a true result, Field is set, Constants has at least
    // one entry and each constant converts to a key.
    Condition = TIndexCondition();
    Condition.Operator = Node.FTokenOperator;
    const TLarderExprToken* Column = nullptr;
    bool UpperCased = false;
    if ((Node.FTokenType == etBINARY || Node.FTokenType == etCOMPARE) && IsComparison(Node.FTokenOperator)) {
        // A comparison of type etCOMPARE is taken for equality and inequality alone; the ordering
        // operators of that type are tested on the records.
        if (Node.FTokenType == etCOMPARE && Node.FTokenOperator != eoEQ && Node.FTokenOperator != eoNE)
            return false;
        // The column has to be on the left and the constant on the right. A comparison written the
        // other way round is turned down here, which is why PrepareFilterText orients comparisons
        // beforehand.
        Column = ConditionColumn(Node.FLeftExpToken, Node.FCaseInsensitive, UpperCased);
        if (Column == nullptr || !IsConstant(Node.FRightExpToken))
            return false;
        if (Node.FTokenType == etCOMPARE) {
            // A partial length of zero, or a negative one brought up to zero, means that the whole
            // value is compared.
            Condition.PartialLength = std::max(0, Node.FPartialLength);
            Condition.CaseInsensitive = Node.FCaseInsensitive;
        }
        Condition.Constants.push_back(Node.FRightExpToken);
    } else if (Node.FTokenType == etEXTBINARY &&
               (Node.FTokenOperator == eoIN || Node.FTokenOperator == eoNOTIN || Node.FTokenOperator == eoBETWEEN ||
                Node.FTokenOperator == eoNOTBETWEEN)) {
        // Argument 0 is the tested column and the arguments from 1 on are the values. BETWEEN
        // needs exactly two values, because later code reads Constants[0] and Constants[1] without
        // checking.
        Column = ConditionColumn(Node.GetArgumentExpToken(0), Node.FCaseInsensitive, UpperCased);
        const bool Between = Node.FTokenOperator == eoBETWEEN || Node.FTokenOperator == eoNOTBETWEEN;
        if (Column == nullptr || Node.ArgumentCount() < 2 || (Between && Node.ArgumentCount() != 3))
            return false;
        for (int32_t I = 1; I < Node.ArgumentCount(); ++I) {
            const TLarderExprToken* Value = Node.GetArgumentExpToken(I);
            if (!IsConstant(Value))
                return false;
            // NOT BETWEEN with a NULL bound holds for records that neither half
            // of the pair would hold: left to the records.
            if (Node.FTokenOperator == eoNOTBETWEEN && Value->FIsNull)
                return false;
            Condition.Constants.push_back(Value);
        }
        Condition.CaseInsensitive = Node.FCaseInsensitive;
    } else {
        return false;
    }
    // UPPER(column) has to be compared with upper-cased keys, which is how a case-insensitive
    // index stores its texts. An index that keeps letter case could not answer it.
    if (UpperCased)
        Condition.CaseInsensitive = true;
    // The definition that comes back is compared with the number asked for, so a lookup that
    // yields another column does not produce a range on the wrong field. BLOB columns are left to
    // the records.
    const TLarderFieldDefinition* Field = Column->FFieldNumber != 0 ? &FieldForValue(Column->FFieldNumber) : nullptr;
    if (Field == nullptr || Field->FieldNum != Column->FFieldNumber || Field->DataType == dtBlob)
        return false;
    Condition.Field = Field;
    Condition.IsString = Field->DataType == dtString;
    // Letter case means nothing for a number or a date, so the flag is dropped and does not
    // influence the choice of index.
    if (!Condition.IsString)
        Condition.CaseInsensitive = false;
    // Under a locale's collation the texts that share a prefix need not lie
    // together in the index (letter case weighs less than later letters), so
    // a prefix is no key range there: such conditions read the records.
    if (Condition.IsString && Condition.PartialLength > 0 && FLocaleID != AnsiStandardLocaleID)
        return false;
    // Every constant must have an exact key form in the column's type.
    std::vector<uint8_t> Bytes;
    // This is a trial conversion whose bytes are thrown away. ConstantKey later ignores the result
    // of the same call and relies on this check having passed.
    bool IsNull = false;
    for (const TLarderExprToken* Constant : Condition.Constants)
        if (!ConstantFieldValue(*Constant, *Field, Condition.PartialLength, Bytes, IsNull))
            return false;
    return true;
}

// Puts the constant into the column's own storage form. False means that no key stands for exactly
// this value, not that nothing matches; the caller then tests the records. A NULL constant
// succeeds with IsNull set and the bytes left at zero.
bool TLarderCursor::ConstantFieldValue(const TLarderExprToken& Constant, const TLarderFieldDefinition& Field,
                                       int32_t PartialLength, std::vector<uint8_t>& Bytes, bool& IsNull) const {
    // At least eight bytes leave room for the widest number, and the extra zero byte ends a text
    // that fills the field, so a later strnlen stops in time.
    Bytes.assign(std::max<size_t>(Field.DataSize, 8) + 1, 0);
    IsNull = Constant.FIsNull;
    if (Constant.FInvalidValue)
        return false;
    if (IsNull)
        return true;
    if (Field.DataType == dtString) {
        if (!Constant.IsStringType())
            return false;
        const std::string_view Text = Constant.StringValue();
        // A stored text holds at most DataSize - 1 characters: a longer
        // constant has no key of its own.
        const size_t Room = Field.DataSize > 0 ? Field.DataSize - 1u : 0u;
        // With DataSize 21, a text of 20 characters passes and one of 21 is refused. A prefix
        // longer than the field is refused as well, since its significant bytes would run past the
        // first key segment.
        if (Text.size() > Room || static_cast<size_t>(PartialLength) > Room)
            return false;
        std::memcpy(Bytes.data(), Text.data(), Text.size());
        return true;
    }
    // A float with a subtype is not treated as a plain number. It falls under the same-type rule
    // below, so it matches only a constant of the same type and subtype.
    const bool Numeric = IsIntegerType(Field.DataType) || (Field.DataType == dtFloat && Field.SubType == 0);
    if (!Numeric) {
        // Other types only as themselves.
        if (Constant.FDataType != Field.DataType || Constant.FSubType != Field.SubType ||
            Constant.FValue.size() < Field.DataSize)
            return false;
        // The size test above guarantees that the constant holds at least DataSize bytes, so this
        // copy does not read past its end.
        std::memcpy(Bytes.data(), Constant.FValue.data(), Field.DataSize);
        return true;
    }
    bool Integral = true;
    int64_t Whole = 0;
    double Real = 0;
    if (!NumericValue(Constant, Integral, Whole, Real))
        return false;
    if (Field.DataType == dtFloat) {
        const double Value = Integral ? static_cast<double>(Whole) : Real;
        // Doubles represent every whole number up to 2^53, about 9.007e15. Beyond that,
        // neighbouring integers share one double, and an equality range would match the wrong one.
        // The magnitude is tested first, so the cast back stays in range.
        if (Integral && (std::fabs(Value) > 9.0e15 || static_cast<int64_t>(Value) != Whole))
            return false;
        // 0 and -0 are one value to a comparison but two keys.
        if (Value == 0)
            return false;
        std::memcpy(Bytes.data(), &Value, sizeof Value);
        return true;
    }
    if (!Integral) {
        // 3.0 on an integer column becomes the key of 3, while 3.5 has no key and goes to the
        // records. That also covers x > 3.5, which would need rounding to become a range. The
        // limit keeps the cast below within 64 bits.
        if (Real != std::trunc(Real) || std::fabs(Real) > 9.0e15)
            return false;
        Whole = static_cast<int64_t>(Real);
    }
    switch (Field.DataType) {
    case dtSmallInt: return StoreWhole<int16_t>(Whole, Bytes);
    case dtWord: return StoreWhole<uint16_t>(Whole, Bytes);
    case dtInteger: return Field.SubType == stAutoInc || Field.SubType == 0 ? StoreWhole<int32_t>(Whole, Bytes) : false;
    default: return StoreWhole<int64_t>(Whole, Bytes);
    }
}

// Selects the index with the shortest key among those that start with the column; on a tie the
// lowest position stays. Success changes the cursor's current index, so callers hold a
// TIndexRestore around the call. On failure the selection is untouched.
bool TLarderCursor::ChangeToIndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex) {
    const TLarderFieldDefinition* Field = GetFieldDefinitionByNumber(FieldNum);
    const bool IsString = Field != nullptr && Field->DataType == dtString;
    int32_t Best = -1;
    uint32_t BestSize = 0;
    const uint8_t Count = FTableManager->GetIndexCount();
    // Position 0 is the primary index and the others follow it, hence the inclusive bound. The
    // counter is wider than the 8-bit count, so it cannot wrap at 255.
    for (uint32_t Pos = 0; Pos <= Count && Pos < FullTextIndexPos; ++Pos) {
        const TLarderIndexDefinition* Definition = FTableManager->GetIndexDefinition(int32_t(Pos));
        if (Definition == nullptr || Definition->KeyFieldCount == 0 || Definition->KeyFields[0] != FieldNum)
            continue;
        // A case-insensitive index keeps 'ab' and 'AB' under one key and would return too much for
        // an exact comparison; a case-sensitive one would return too little for the other kind.
        // With AnyIndex the case rule is waived.
        if (!AnyIndex && IsString && (Definition->KeyCaseInsensitive != 0) != IsCaseInsensitive)
            continue;
        if (Best < 0 || Definition->KeySize < BestSize) {
            Best = int32_t(Pos);
            BestSize = Definition->KeySize;
        }
    }
    if (Best < 0)
        return false;
    SelectIndex(uint8_t(Best));
    return true;
}

// --- Key ranges ---

void TLarderCursor::ConstantKey(const TIndexCondition& Condition, const TLarderExprToken* Constant, uint8_t* Key,
                                bool& IsNull) const {
    // An all-zero key is the key of NULL, because its first null byte is 0. A missing or NULL
    // constant therefore needs no further work. The buffer must hold FKeySize bytes of the index
    // selected at this moment.
    std::memset(Key, 0, FKeySize);
    IsNull = true;
    if (Constant == nullptr)
        return;
    std::vector<uint8_t> Bytes;
    (void)ConstantFieldValue(*Constant, *Condition.Field, Condition.PartialLength, Bytes, IsNull);
    if (IsNull)
        return;
    // The first segment in the index's own form; texts as they are (a stored
    // text was trimmed and cased when it was written, a constant is not).
    const TLarderKeyFormat::TSegment& Segment = FKeyFormat.Segments()[0];
    uint8_t* Out = Key + Segment.KeyOffset;
    // The segment starts with its null byte: 1 says that a value follows, 0 says NULL. The value
    // itself begins one byte later.
    Out[0] = 1;
    if (Segment.IsString) {
        // The length is cut at the segment's width, so a text cannot run into the next key field.
        // The rest of the segment keeps the zeros from the memset.
        const size_t Length = strnlen(reinterpret_cast<const char*>(Bytes.data()), Segment.Width);
        std::memcpy(Out + 1, Bytes.data(), Length);
        if (FKeyFormat.CaseInsensitive() && Length > 0)
            os::UpperCase(FLocaleID, reinterpret_cast<char*>(Out + 1), Length);
    } else {
        EncodeKeyValue(Segment.Kind, Segment.Width, Bytes.data(), Out + 1);
    }
}

// On entry Range.Low holds the constant's key, and for the BETWEEN operators Range.High holds the
// second bound. On return both are complete keys. ExcludeLow and ExcludeHigh give a number of
// leading bytes: a key equal to that end over so many bytes is outside the range, and zero means
// that the end is included.
void TLarderCursor::BuildKeyRange(TLarderExprOperator Operator, bool IsString, bool PairHalf, bool IsNull,
                                  TKeyRange& Range, uint32_t PartialLength, uint32_t FieldLength) const {
    uint8_t* Low = Range.Low.data();
    uint8_t* High = Range.High.data();
    Range.ExcludeLow = 0;
    Range.ExcludeHigh = 0;
    // Significant bytes of the first segment: its null byte and the value, or
    // the prefix of a partial comparison.
    const uint32_t Significant = IsNull ? 1 : (PartialLength != 0 ? PartialLength + 1 : FieldLength + 1);
    // Outside texts, x >= NULL and x <= NULL hold just where x is NULL itself, so both become an
    // equality on the null byte.
    if (IsNull && !IsString && (Operator == eoGE || Operator == eoLE))
        Operator = eoEQ;
    // In a descending segment larger values come earlier in key order. The ends of a range are
    // meant in key order, so x > 5 becomes a range that ends before 5 instead of one that starts
    // after it.
    const bool Descending = FKeyFormat.Segments()[0].Descending;
    switch (Operator) {
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE: {
        if (Descending)
            Operator = Operator == eoGT ? eoLT : Operator == eoLT ? eoGT : Operator == eoGE ? eoLE : eoGE;
        // Upward: the constant is the low end and the range runs to the
        // highest key; otherwise the mirror image.
        const bool Upward = Operator == eoGT || Operator == eoGE;
        const bool Strict = Operator == eoGT || Operator == eoLT;
        uint8_t* Bound = Upward ? Low : High;
        // The constant arrives in Low, but in a downward range it is the high end. It must be
        // copied before Low is overwritten with the lowest key further down.
        if (!Upward)
            std::memcpy(High, Low, FKeySize);
        // Upward != Descending holds just when the operator asked for was eoGT, before the turn
        // for descending keys. Greater than NULL means any value at all, so the null byte is
        // raised to 1 and the filling below starts the range at the first key that has a value.
        if (Strict && IsNull && Upward != Descending)
            Bound[0] = 1;
        const auto Fill = [&](bool Highest) {
            if (Highest)
                FKeyFormat.FillKeyHigh(Bound, Significant);
            else
                FKeyFormat.FillKeyLow(Bound, Significant);
        };
        // For x > 5 the low end becomes 5 followed by the highest bytes, which lies behind the
        // keys that start with 5; the excluded length removes one that still equals it. For x >= 5
        // the rest is filled lowest instead, so the range begins at the first key with 5.
        if (Strict && !IsNull) {
            // The key successor (predecessor): the first key above (below)
            // every key that equals the constant over its significant bytes.
            Fill(Upward);
            (Upward ? Range.ExcludeLow : Range.ExcludeHigh) = Significant;
        } else {
            Fill(!Upward);
        }
        // The end without a constant is opened as far as the index goes. The null bytes are
        // corrected afterwards, because the lowest key written here would otherwise let NULL keys
        // in.
        if (Upward)
            FKeyFormat.MakeHighestKey(High);
        else
            FKeyFormat.MakeLowestKey(Low);
        // NULL keys fall outside, except for texts (NULL is the empty text)
        // and the halves of a not-equal pair.
        if (!PairHalf && !IsString && (Strict || !IsNull)) {
            // For x < 5 this lifts the low end from the NULL keys to the first real value. The
            // halves of x <> 5 skip it, so records with NULL in the column count as different from
            // 5.
            Low[0] = 1;
            High[0] = 1;
        }
        return;
    }
    // In a descending segment the larger bound comes first in key order, so the bounds change
    // places before they are filled.
    case eoBETWEEN:
    case eoNOTBETWEEN:
        // Low and High arrive holding the two bounds.
        if (Descending)
            std::swap(Range.Low, Range.High);
        // Each bound decides by its own null byte how much of it is significant. A NULL bound
        // keeps just that byte, so as the low end it starts at the first NULL key and as the high
        // end it runs through the last one.
        FKeyFormat.FillKeyLow(Low, Low[0] == 0 ? 1 : (FieldLength + 1));
        FKeyFormat.FillKeyHigh(High, High[0] == 0 ? 1 : (FieldLength + 1));
        return;
    default:
        // Equality covers each key that starts with the significant bytes: with a partial length
        // of 3 those are four bytes, the null byte and three characters. A partial not-equal
        // builds the same range, and its callers take the complement.
        std::memcpy(High, Low, FKeySize);
        // Not equal to NULL is the range of keys that have a value. Just the null byte is
        // significant then, so Low and High span everything behind a 1.
        if (Operator == eoNE && IsNull) {
            Low[0] = 1;
            High[0] = 1;
        }
        FKeyFormat.FillKeyLow(Low, Significant);
        FKeyFormat.FillKeyHigh(High, Significant);
        return;
    }
}

// The ordinal of the first key of the range, or of its last, from the key
// statistics: one descent, and the boundary leaf for a key that lies just
// outside.
TLarderCursor::TWalkResult TLarderCursor::RangeOrdinal(const TKeyRange& Range, bool First, int32_t& Ordinal) {
    const uint8_t* Key = First ? Range.Low.data() : Range.High.data();
    const uint32_t Exclude = First ? Range.ExcludeLow : Range.ExcludeHigh;
    TDescent Where;
    // The first key is sought at or after the low end, the last at or before the high end. An
    // empty index or a restart is passed straight to CountKeysInRange.
    const TWalkResult Result = Descend(First ? psAtOrAfter : psAtOrBefore, Key, 0, false, Where);
    if (Result != wrDone)
        return Result;
    TLarderBufferGuard Guard(FTableManager->IndexFile());
    // The leaf is read again after the descent and may have changed meanwhile. If it cannot be
    // had, or the counter no longer fits its number of keys, the whole count is started over.
    if (!Guard.Get(this, FIndexPos, uint32_t(Where.Page)))
        return wrRestart;
    const TLarderPage& Page = *Guard.As<TLarderPage>();
    if (Where.Counter < 1 || Where.Counter > Page.GetNumberOfKeys())
        return wrRestart;
    const uint8_t* Found = Page.GetKey(Where.Counter);
    Ordinal = Where.Sequence;
    // The descent can stop one key short at a leaf's edge. With a leaf ending in 7 and the next
    // one starting at 12, a search for 10 may land on 7 with ordinal n; 7 is below 10, so n + 1 is
    // the first ordinal in the range.
    const int Order = FKeyFormat.CompareKeys(Found, Key, FKeySize);
    // A key on the wrong side of the end (every key of the leaf lies beyond
    // it), or one that equals the excluded constant: the neighbour counts.
    if (First ? Order < 0 : Order > 0)
        Ordinal += First ? 1 : -1;
    else if (Exclude != 0 && FKeyFormat.CompareKeys(Found, Key, Exclude) == 0)
        Ordinal += First ? 1 : -1;
    return wrDone;
}

// Counts by subtracting two ordinals instead of walking the keys, so the work does not grow with
// the size of the range. The index has to be selected already.
int32_t TLarderCursor::CountKeysInRange(const TKeyRange& Range) {
    // Bounds that cross, as in BETWEEN 9 AND 3, contain nothing and are answered without touching
    // the index.
    if (FKeyFormat.CompareKeys(Range.Low.data(), Range.High.data(), FKeySize) > 0)
        return 0;
    for (;;) {
        int32_t First = 0, Last = 0;
        TWalkResult Result = RangeOrdinal(Range, true, First);
        if (Result == wrDone)
            Result = RangeOrdinal(Range, false, Last);
        if (Result == wrEmpty)
            return 0;
        // After a restart both ordinals are taken again, because a first and a last from different
        // states of the index cannot be subtracted.
        if (Result == wrRestart) {
            NoteChangeByOthers();
            continue;
        }
        // First 4 and last 9 give 6 keys. When the range falls between two neighbouring keys, the
        // first is one above the last and the result is 0; the clamp catches anything below that.
        return std::max(0, Last - First + 1);
    }
}

// --- Rating ---

int32_t TLarderCursor::GetOptimizationCount(TLarderExprOperator Operator, const TIndexCondition& Condition,
                                            const TLarderExprToken* Constant, uint32_t PartialLength) {
    // The ranges follow the same cases as PlanConditionRange, so the estimate is for the ranges
    // the bitmap will later be built from. A change to one of the two has to be made in the other.
    TKeyRange Range;
    bool IsNull = true;
    ConstantKey(Condition, Constant, Range.Low.data(), IsNull);
    const bool IsString = Condition.IsString;
    // Nothing is greater or less than NULL outside texts. For texts NULL is the empty text:
    // nothing sorts below it, but anything non-empty sorts above it, so eoGT is still counted.
    if (IsNull && ((!IsString && (Operator == eoGT || Operator == eoLT)) || (IsString && Operator == eoLT)))
        return 0;
    const uint32_t FieldLength = FKeyFormat.Segments()[0].Width;
    if (Operator == eoNE && !IsNull) {
        if (PartialLength != 0) {
            BuildKeyRange(eoNE, IsString, false, false, Range, PartialLength, FieldLength);
            // The range holds the records that do match the prefix, so they are taken off the
            // slots in use: 1000 slots and 40 matching keys give 960.
            return std::max(0, SlotsInUse() - CountKeysInRange(Range));
        }
        // The key is copied first because building the lower half overwrites Range.Low. The two
        // halves leave out the constant itself and keep the NULL keys, so their counts add up to
        // the records that differ.
        TKeyRange Upper = Range;
        BuildKeyRange(eoLT, IsString, true, false, Range, 0, FieldLength);
        BuildKeyRange(eoGT, IsString, true, false, Upper, 0, FieldLength);
        return CountKeysInRange(Range) + CountKeysInRange(Upper);
    }
    BuildKeyRange(Operator, IsString, false, IsNull, Range, PartialLength, FieldLength);
    return CountKeysInRange(Range);
}

// The index for the condition must already be selected: the key size, the compression type and the
// counts are all those of the current index.
void TLarderCursor::RateCondition(TLarderExprToken& Node, const TIndexCondition& Condition, bool CalculateCosts) {
    Node.FOptimizeLevel = olFull;
    const bool PartialNE = Node.FTokenType == etCOMPARE && Node.FTokenOperator == eoNE && Condition.PartialLength > 0;
    if (PartialNE)
        Node.FOptimizeLevel = olPartial;
    if (!CalculateCosts)
        return;
    int64_t Count = 0;
    // Without key statistics Count stays 0 and so does the cost. Conditions on indexes then tie
    // with one another, and CompareCosts decides between them by level.
    if (!FNoKeyStatistics) {
        const auto Partial = static_cast<uint32_t>(Condition.PartialLength);
        switch (Node.FTokenOperator) {
        case eoIN:
        case eoNOTIN:
            // Each value of the list is counted by itself and the counts are added, so a value
            // listed twice is counted twice. The sum is kept in 64 bits and clamped below.
            for (const TLarderExprToken* Value : Condition.Constants)
                Count += GetOptimizationCount(Node.FTokenOperator == eoIN ? eoEQ : eoNE, Condition, Value, 0);
            break;
        case eoBETWEEN:
        case eoNOTBETWEEN:
            // The smaller of the two open-ended counts stands in for the range. With keys 1 to 100
            // and BETWEEN 90 AND 95, >= 90 counts 11 and <= 95 counts 95, so the estimate is 11
            // where 6 keys match.
            Count = std::min(GetOptimizationCount(eoGE, Condition, Condition.Constants[0], 0),
                             GetOptimizationCount(eoLE, Condition, Condition.Constants[1], 0));
            break;
        default: Count = GetOptimizationCount(Node.FTokenOperator, Condition, Condition.Constants[0], Partial); break;
        }
    }
    Count = std::clamp<int64_t>(Count, 0, std::numeric_limits<int32_t>::max());
    // The cost is in bytes of key read plus a surcharge of four tenths, or three tenths for
    // compressed keys. With 20-byte keys and 100 matches that is 2000 + 800 = 2800, or 2600 when
    // compressed.
    int64_t Cost = int64_t{FKeySize} * Count;
    Cost += CostShare(Cost, FKeyCompressionType == 0 ? 4 : 3);
    // A partial not-equal is charged for the records as well as the keys, in line with its partial
    // level.
    if (PartialNE)
        Cost += int64_t{FRecordSize} * Count;
    Node.FOptimizeCount = static_cast<int32_t>(Count);
    Node.FOptimizeCost = Cost;
}

// Rates the tree from the leaves up and writes level, count and cost into the nodes, where
// RewriteExpression and BuildNodeBitmap read them later. Without CalculateCosts just the levels
// are written and older figures stay in place.
TLarderOptimizeLevel TLarderCursor::GetExpressionOptimizeLevel(TLarderExprToken& Node, bool CalculateCosts) {
    // Rating a condition selects an index, so the cursor's own choice is held here for the whole
    // call, including the recursion.
    const TIndexRestore Restore(*this);
    const int32_t Slots = SlotsInUse();
    if (CalculateCosts) {
        // The figures start as those of reading each slot's record once. A node that no index can
        // answer keeps them, which makes it expensive compared with a selective range.
        Node.FOptimizeCount = Slots;
        Node.FOptimizeCost = int64_t{FRecordSize} * Slots;
    }
    // A node without a column needs no index and no record, so it is rated full even though it
    // keeps the figures of a complete scan.
    if (!Node.ReferencesColumn()) {
        Node.FOptimizeLevel = olFull;
        return olFull;
    }
    // The cases below raise this when they succeed. A node with a missing child, or a condition
    // without an index, leaves the switch with olNone and is tested record by record.
    Node.FOptimizeLevel = olNone;
    switch (Node.FTokenOperator) {
    case eoAND:
    case eoOR: {
        if (Node.FLeftExpToken == nullptr || Node.FRightExpToken == nullptr)
            break;
        TLarderExprToken& L = *Node.FLeftExpToken;
        TLarderExprToken& R = *Node.FRightExpToken;
        GetExpressionOptimizeLevel(L, CalculateCosts);
        GetExpressionOptimizeLevel(R, CalculateCosts);
        if (!CalculateCosts) {
            Node.FOptimizeLevel = Node.FTokenOperator == eoAND
                                      ? EvaluateAndOptimizeLevels(L.FOptimizeLevel, R.FOptimizeLevel)
                                      : EvaluateOrOptimizeLevels(L.FOptimizeLevel, R.FOptimizeLevel);
            break;
        }
        if (Node.FTokenOperator == eoOR) {
            Node.FOptimizeLevel = EvaluateOrOptimizeLevels(L.FOptimizeLevel, R.FOptimizeLevel);
            // An OR that cannot use indexes keeps the cost of a full scan set at the top.
            // Otherwise the work of both sides is done and the figures are added, the count capped
            // at the 32-bit limit.
            if (Node.FOptimizeLevel != olNone) {
                Node.FOptimizeCount = static_cast<int32_t>(std::min<int64_t>(
                    int64_t{L.FOptimizeCount} + R.FOptimizeCount, std::numeric_limits<int32_t>::max()));
                Node.FOptimizeCost = L.FOptimizeCost + R.FOptimizeCost;
            }
            break;
        }
        // With equal costs neither side is the cheaper one, so both keep their levels. The node
        // takes the cost once and the smaller count, since an AND cannot hold more records than
        // either side.
        if (L.FOptimizeCost == R.FOptimizeCost) {
            Node.FOptimizeCount = std::min(L.FOptimizeCount, R.FOptimizeCount);
            Node.FOptimizeCost = L.FOptimizeCost;
            Node.FOptimizeLevel = EvaluateAndOptimizeLevels(L.FOptimizeLevel, R.FOptimizeLevel);
            break;
        }
        // Reading the few records the cheaper side leaves costs less than the
        // other side's index work: that side is tested on those records.
        TLarderExprToken& Cheaper = L.FOptimizeCost < R.FOptimizeCost ? L : R;
        TLarderExprToken& Dearer = &Cheaper == &L ? R : L;
        // Example: the cheaper side leaves 10 records of 200 bytes, so reading them costs 2000. If
        // the other side's index work costs 2800, it is set to olNone with count 10 and cost 2000,
        // and the AND becomes partial.
        const int64_t ReadLeft = int64_t{Cheaper.FOptimizeCount} * FRecordSize;
        if (ReadLeft < Dearer.FOptimizeCost) {
            // This applies even when the dearer side is a whole AND or OR: BuildNodeBitmap checks
            // the level before it looks at the operator, so the subtree is tested in one go on
            // each remaining record.
            Dearer.FOptimizeLevel = olNone;
            Dearer.FOptimizeCount = Cheaper.FOptimizeCount;
            Dearer.FOptimizeCost = ReadLeft;
        }
        Node.FOptimizeCount = std::min(L.FOptimizeCount, R.FOptimizeCount);
        Node.FOptimizeCost = L.FOptimizeCost + R.FOptimizeCost;
        Node.FOptimizeLevel = EvaluateAndOptimizeLevels(L.FOptimizeLevel, R.FOptimizeLevel);
        break;
    }
    case eoNOT: {
        // The operand may be in either child slot; the left one is preferred. BuildNodeBitmap
        // picks it the same way.
        TLarderExprToken* Child = Node.FLeftExpToken != nullptr ? Node.FLeftExpToken : Node.FRightExpToken;
        if (Child == nullptr)
            break;
        const TLarderOptimizeLevel Level = GetExpressionOptimizeLevel(*Child, CalculateCosts);
        // NOT is rated partial at best, and its cost adds one record read for each record counted
        // for its operand.
        Node.FOptimizeLevel = Level == olNone ? olNone : olPartial;
        if (CalculateCosts && Level != olNone) {
            Node.FOptimizeCount = Child->FOptimizeCount;
            Node.FOptimizeCost = Child->FOptimizeCost + int64_t{FRecordSize} * Child->FOptimizeCount;
        }
        break;
    }
    default: {
        TIndexCondition Condition;
        // With FNoFilterIndexes set no condition is offered to an index, so the columns of the
        // filter are read from the records.
        if (FNoFilterIndexes || !GetIndexCondition(Node, Condition))
            break;
        // The index has to be selected before RateCondition runs, because the keys and the cost
        // are built from the selected index's format.
        if (!ChangeToIndexForFields(Condition.Field->FieldNum, Condition.CaseInsensitive, false))
            break;
        RateCondition(Node, Condition, CalculateCosts);
        break;
    }
    }
    return Node.FOptimizeLevel;
}

// --- Rewriting AND chains ---

TLarderExprToken* TLarderCursor::CompareCosts(TLarderExprToken* LeftToken, TLarderExprToken* RightToken,
                                              bool UseCosts) {
    const TLarderOptimizeLevel L = LeftToken->FOptimizeLevel;
    const TLarderOptimizeLevel R = RightToken->FOptimizeLevel;
    if (UseCosts && LeftToken->FOptimizeCost != RightToken->FOptimizeCost) {
        // A side set to olNone is priced by the records its partner leaves, so it can look cheaper
        // than that partner: 10 matches on 20-byte keys cost 280, while 10 records of 20 bytes
        // cost 200. It must still come second, since that price holds after the other side has
        // narrowed the records.
        if (RightToken->FOptimizeCost < LeftToken->FOptimizeCost && (R != olNone || L == olNone))
            return RightToken;
        return LeftToken;
    }
    // With equal or unused costs, full goes before partial and partial before none. A tie keeps
    // the left side, so an order that is already good is not reported as changed.
    if ((L == olNone && R != olNone) || (L == olPartial && R == olFull))
        return RightToken;
    return LeftToken;
}

TLarderExprToken* TLarderCursor::GetSmallestCost(TLarderExprToken* UpperToken, TLarderExprToken* NextToken,
                                                 bool UseCosts) {
    // Walks through directly nested ANDs and returns the best condition found below them. An OR or
    // a NOT counts as one condition, because its parts cannot be moved out of it.
    if (NextToken->FTokenOperator == eoAND && NextToken->FLeftExpToken != nullptr &&
        NextToken->FRightExpToken != nullptr) {
        // Parent links and depths are set on the way down, before the recursion. ExchangeNodes
        // finds its slots through these links, and RewriteExpression compares the depths.
        for (TLarderExprToken* Child : {NextToken->FLeftExpToken, NextToken->FRightExpToken}) {
            Child->FUpperExpToken = NextToken;
            Child->FLevel = NextToken->FLevel + 1;
        }
        TLarderExprToken* L = GetSmallestCost(NextToken, NextToken->FLeftExpToken, UseCosts);
        TLarderExprToken* R = GetSmallestCost(NextToken, NextToken->FRightExpToken, UseCosts);
        return CompareCosts(L, R, UseCosts);
    }
    NextToken->FUpperExpToken = UpperToken;
    return NextToken;
}

namespace {

// The slot under its parent that holds Node.
TLarderExprToken** ParentSlot(TLarderExprToken* Node) {
    // Null means that the node has no parent or that the recorded parent does not hold it;
    // ExchangeNodes then leaves the tree alone.
    TLarderExprToken* Upper = Node->FUpperExpToken;
    if (Upper == nullptr)
        return nullptr;
    if (Upper->FLeftExpToken == Node)
        return &Upper->FLeftExpToken;
    if (Upper->FRightExpToken == Node)
        return &Upper->FRightExpToken;
    return nullptr;
}

// Each node takes the other's place under the other's parent.
void ExchangeNodes(TLarderExprToken* A, TLarderExprToken* B) {
    // Both slots are looked up before either is written, since the first write would make the
    // second lookup fail for nodes with the same parent. The two nodes come from different sides
    // of an AND, so neither lies inside the other.
    TLarderExprToken** SlotA = ParentSlot(A);
    TLarderExprToken** SlotB = ParentSlot(B);
    if (SlotA == nullptr || SlotB == nullptr)
        return;
    *SlotA = B;
    *SlotB = A;
    std::swap(A->FUpperExpToken, B->FUpperExpToken);
    std::swap(A->FLevel, B->FLevel);
}

} // namespace

// Brings the best condition of an AND chain to the left of the top AND, then does the same for
// both children. The return value tells RateFilter whether the ratings must be made again. Chains
// below an OR or a NOT are not entered.
bool TLarderCursor::RewriteExpression(TLarderExprToken* NextToken, bool UseCosts) {
    if (NextToken == nullptr)
        return false;
    // Depths are counted from the node being rewritten. The recursion below starts again at 1,
    // which is fine because just two depths under the same top are compared.
    NextToken->FLevel = 1;
    if (NextToken->FTokenOperator != eoAND || NextToken->FLeftExpToken == nullptr ||
        NextToken->FRightExpToken == nullptr)
        return false;
    for (TLarderExprToken* Child : {NextToken->FLeftExpToken, NextToken->FRightExpToken}) {
        Child->FUpperExpToken = NextToken;
        Child->FLevel = NextToken->FLevel + 1;
    }
    TLarderExprToken* L = GetSmallestCost(NextToken, NextToken->FLeftExpToken, UseCosts);
    TLarderExprToken* R = GetSmallestCost(NextToken, NextToken->FRightExpToken, UseCosts);
    TLarderExprToken* T = CompareCosts(L, R, UseCosts);
    bool Changed = false;
    if (T == L) {
        // In (a AND b) AND c with b the best, b is at depth 3 and c at depth 2. The exchange gives
        // (a AND c) AND b, and swapping the top's children gives b AND (a AND c).
        if (R->FLevel < L->FLevel) {
            ExchangeNodes(L, R);
            std::swap(NextToken->FLeftExpToken, NextToken->FRightExpToken);
            Changed = true;
        }
    } else {
        // In a AND (b AND c) with c the best, exchanging a and c already puts c on the left: c AND
        // (b AND a). If the best one is no deeper than its counterpart, swapping the two sides is
        // enough.
        if (L->FLevel < R->FLevel)
            ExchangeNodes(L, R);
        else
            std::swap(NextToken->FLeftExpToken, NextToken->FRightExpToken);
        Changed = true;
    }
    // Both results are stored before they are combined. Calling the functions inside the || would
    // skip the right side as soon as the left one had changed.
    const bool LeftChanged = RewriteExpression(NextToken->FLeftExpToken, UseCosts);
    const bool RightChanged = RewriteExpression(NextToken->FRightExpToken, UseCosts);
    return Changed || LeftChanged || RightChanged;
}

TLarderOptimizeLevel TLarderCursor::RateFilter(TLarderFilter& Filter) {
    TLarderExprToken* Root = Filter.FFilterTokens;
    // A filter without tokens is answered by a callback, so there is nothing to rate.
    if (Root == nullptr)
        return olNone;
    TLarderOptimizeLevel Level = GetExpressionOptimizeLevel(*Root, Filter.FCosts);
    Filter.FRewritten = false;
    if (RewriteExpression(Root, Filter.FCosts)) {
        Filter.FRewritten = true;
        // Moving conditions changes which sides meet under each AND, and with that the sides that
        // are better tested on the remaining records. The old ratings belong to the old tree, so
        // the whole tree is rated again.
        Level = GetExpressionOptimizeLevel(*Root, Filter.FCosts);
    }
    return Level;
}

// --- Bitmaps of expression filters ---

void TLarderCursor::UpdateExpressionBitmap(TLarderFilter& Filter, TLarderExprOperator UpperOperator) {
    TLarderExprToken& Root = *Filter.FFilterTokens;
    TLarderSparseBitmap& Bitmap = Filter.FFilterBitmap;
    // Unless it is combined by AND, the bitmap is rebuilt from nothing. Under AND its present bits
    // are the candidates, and the filter may just take some of them away.
    if (UpperOperator != eoAND) {
        Bitmap.ClearBits();
        BuildNodeBitmap(Bitmap, Root, eoNOTDEFINED);
        return;
    }
    TLarderSparseBitmap Scratch;
    Scratch.SetBitCount(Bitmap.BitCount());
    // A tree that reads records, or that keeps what it is handed, needs the present bits to start
    // from. One built from key ranges starts empty and is cut down to the present bits by the
    // final AndBits.
    if (!BuildsAlone(Root))
        Scratch.Assign(Bitmap);
    BuildNodeBitmap(Scratch, Root, eoAND);
    Bitmap.AndBits(Scratch);
}

bool TLarderCursor::NodePasses(TLarderExprToken& Node, const uint8_t* RecordBuffer) {
    // Just a result of true passes. An outcome that is not true, such as an unknown one, counts as
    // a failure.
    return TLarderExprVerifier::Evaluate(Node, RecordBuffer, this, FLocaleID) == TLarderExprResult::erTrue;
}

bool TLarderCursor::EvaluateFilterTokens(TLarderFilter& Filter, const uint8_t* RecordBuffer) {
    return Filter.FFilterTokens != nullptr && NodePasses(*Filter.FFilterTokens, RecordBuffer);
}

// Leaves the records that satisfy the node in Bitmap. Under eoAND the bits present on entry are
// the candidates for parts tested on records, but a part built from key ranges ignores them and
// can set others; the caller intersects afterwards.
void TLarderCursor::BuildNodeBitmap(TLarderSparseBitmap& Bitmap, TLarderExprToken& Node,
                                    TLarderExprOperator UpperOperator) {
    if (Bitmap.BitCount() == 0)
        return;
    // The node has one answer for the whole table, so it is evaluated once without a record. True
    // keeps the candidates under AND and otherwise selects each existing record; false selects
    // none.
    if (!Node.ReferencesColumn()) {
        if (NodePasses(Node, nullptr)) {
            if (UpperOperator != eoAND) {
                Bitmap.SetBits();
                RemoveDeletedRecords(Bitmap);
            }
        } else {
            Bitmap.ClearBits();
        }
        return;
    }
    if (Node.FOptimizeLevel == olNone) {
        ScanRecords(
            Bitmap, [&](int32_t, const uint8_t* Record) { return NodePasses(Node, Record); }, UpperOperator);
        return;
    }
    switch (Node.FTokenOperator) {
    case eoNOT: {
        TLarderExprToken* Child = Node.FLeftExpToken != nullptr ? Node.FLeftExpToken : Node.FRightExpToken;
        // A fully rated operand is built from an empty bitmap, whatever the caller left in this
        // one.
        if (Child->FOptimizeLevel == olFull && Child->ReferencesColumn())
            Bitmap.ClearBits();
        BuildNodeBitmap(Bitmap, *Child, eoNOTDEFINED);
        // Flipping the bits also sets those of deleted slots, so they have to be taken out again
        // before the bitmap is used.
        Bitmap.NotBits();
        RemoveDeletedRecords(Bitmap);
        return;
    }
    case eoAND:
    case eoOR: {
        TLarderExprToken& L = *Node.FLeftExpToken;
        TLarderExprToken& R = *Node.FRightExpToken;
        // The sides are built in their own bitmaps because both may need the bits handed in, and
        // Bitmap stays unchanged until the result is ready.
        TLarderSparseBitmap A, B;
        A.SetBitCount(Bitmap.BitCount());
        B.SetBitCount(Bitmap.BitCount());
        if (UpperOperator == eoAND && !BuildsAlone(L))
            A.Assign(Bitmap);
        BuildNodeBitmap(A, L, UpperOperator);
        if (Node.FTokenOperator == eoOR) {
            BuildNodeBitmap(B, R, eoOR);
            A.OrBits(B);
        } else if (R.ReferencesColumn()) {
            // When the right side has to read records, it gets the left side's result as its
            // candidates. This is where putting the cheapest condition first pays off: with 10
            // records left, 10 are read instead of the table.
            if (!BuildsAlone(R))
                B.Assign(A);
            BuildNodeBitmap(B, R, eoAND);
            A.AndBits(B);
        } else {
            // The right side has no column, so it either keeps A as it is or clears it; a second
            // bitmap is not needed.
            BuildNodeBitmap(A, R, eoAND);
        }
        Bitmap.Assign(A);
        return;
    }
    default: break;
    }
    TIndexCondition Condition;
    const TIndexRestore Restore(*this);
    // The condition is checked again at build time, since ResetParameters can have put in a
    // constant that has no exact key, such as a text that is too long for the column.
    if (!GetIndexCondition(Node, Condition) ||
        !ChangeToIndexForFields(Condition.Field->FieldNum, Condition.CaseInsensitive, false)) {
        // Rated when the filter was added; the table has changed since.
        ScanRecords(
            Bitmap, [&](int32_t, const uint8_t* Record) { return NodePasses(Node, Record); }, UpperOperator);
        return;
    }
    switch (Node.FTokenOperator) {
    case eoIN:
    case eoNOTIN: {
        const bool In = Node.FTokenOperator == eoIN;
        // The first value fills the bitmap, because AddRangePlan clears it before adding. The
        // following values go through a scratch bitmap and are joined by OR for IN, and by AND for
        // NOT IN, where a record must differ from each value.
        AddRangePlan(Bitmap, PlanConditionRange(Condition, In ? eoEQ : eoNE, 0, Condition.Constants[0]));
        for (size_t I = 1; I < Condition.Constants.size(); ++I) {
            TLarderSparseBitmap Scratch;
            Scratch.SetBitCount(Bitmap.BitCount());
            AddRangePlan(Scratch, PlanConditionRange(Condition, In ? eoEQ : eoNE, 0, Condition.Constants[I]));
            if (In)
                Bitmap.OrBits(Scratch);
            else
                Bitmap.AndBits(Scratch);
        }
        return;
    }
    case eoBETWEEN:
    case eoNOTBETWEEN: AddRangePlan(Bitmap, PlanBetweenRange(Condition, Node.FTokenOperator)); return;
    default:
        AddRangePlan(Bitmap,
                     PlanConditionRange(Condition, Node.FTokenOperator, static_cast<uint32_t>(Condition.PartialLength),
                                        Condition.Constants[0]));
        return;
    }
}

TLarderCursor::TRangePlan TLarderCursor::PlanConditionRange(const TIndexCondition& Condition,
                                                            TLarderExprOperator Operator, uint32_t PartialLength,
                                                            const TLarderExprToken* Constant) const {
    // A plan without ranges stands for no records at all, unlike Outside, which turns the ranges
    // into their complement. The key format of the selected index is used, so the plan is valid
    // for that index alone.
    TRangePlan Plan;
    TKeyRange Range;
    bool IsNull = true;
    ConstantKey(Condition, Constant, Range.Low.data(), IsNull);
    const bool IsString = Condition.IsString;
    const uint32_t FieldLength = FKeyFormat.Segments()[0].Width;
    // Never true for a NULL constant.
    if (IsNull && ((!IsString && (Operator == eoGT || Operator == eoLT)) || (IsString && Operator == eoLT)))
        return Plan;
    if (Operator == eoNE && !IsNull && PartialLength != 0) {
        // Every record outside the prefix range.
        BuildKeyRange(eoNE, IsString, false, false, Range, PartialLength, FieldLength);
        Plan.Outside = true;
        Plan.Ranges.push_back(Range);
        return Plan;
    }
    if (Operator == eoNE && !IsNull) {
        // The constant's key is copied before the lower half is built, because BuildKeyRange
        // replaces Low. For x <> 5 the plan is the range below 5 and the range above it, both with
        // NULL keys allowed.
        TKeyRange Upper = Range;
        BuildKeyRange(eoLT, IsString, true, false, Range, 0, FieldLength);
        BuildKeyRange(eoGT, IsString, true, false, Upper, 0, FieldLength);
        Plan.Ranges = {Range, Upper};
        return Plan;
    }
    BuildKeyRange(Operator, IsString, false, IsNull, Range, PartialLength, FieldLength);
    Plan.Ranges.push_back(Range);
    return Plan;
}

TLarderCursor::TRangePlan TLarderCursor::PlanBetweenRange(const TIndexCondition& Condition,
                                                          TLarderExprOperator Operator) const {
    TRangePlan Plan;
    TKeyRange Range;
    bool LowerNull = true, UpperNull = true;
    ConstantKey(Condition, Condition.Constants[0], Range.Low.data(), LowerNull);
    ConstantKey(Condition, Condition.Constants[1], Range.High.data(), UpperNull);
    const bool IsString = Condition.IsString;
    // Outside texts, one NULL bound makes the test false for each record, so the plan stays empty.
    // Two NULL bounds go on and give the range of the NULL keys. For texts a NULL bound is the
    // empty text and works as an ordinary end.
    if (!IsString && LowerNull != UpperNull)
        return Plan;
    const uint32_t FieldLength = FKeyFormat.Segments()[0].Width;
    if (Operator == eoNOTBETWEEN) {
        TKeyRange Upper;
        // BuildKeyRange reads its constant from Low, so the upper bound is moved there. NOT
        // BETWEEN 3 AND 7 then becomes the range below 3 and the range above 7.
        std::memcpy(Upper.Low.data(), Range.High.data(), FKeySize);
        BuildKeyRange(eoLT, IsString, true, LowerNull, Range, 0, FieldLength);
        BuildKeyRange(eoGT, IsString, true, UpperNull, Upper, 0, FieldLength);
        Plan.Ranges = {Range, Upper};
        return Plan;
    }
    // IsNull is passed as false whatever the bounds are, because the BETWEEN branch looks at each
    // bound's null byte itself.
    BuildKeyRange(eoBETWEEN, IsString, false, false, Range, 0, FieldLength);
    Plan.Ranges.push_back(Range);
    return Plan;
}

void TLarderCursor::AddRangePlan(TLarderSparseBitmap& Bitmap, const TRangePlan& Plan) {
    // The previous contents are replaced, so results can be combined just through a second bitmap.
    // An empty plan leaves the bitmap empty.
    Bitmap.ClearBits();
    for (const TKeyRange& Range : Plan.Ranges) AddKeyRangeToBitmap(Range, Bitmap);
    if (Plan.Outside) {
        // The complement covers deleted slots too, and they are removed right after the flip.
        Bitmap.NotBits();
        RemoveDeletedRecords(Bitmap);
    }
}

// --- Explaining a filter ---

namespace {

const char* ComparisonText(TLarderExprOperator Op) {
    switch (Op) {
    case eoEQ: return " = ";
    case eoNE: return " <> ";
    case eoGT: return " > ";
    case eoLT: return " < ";
    case eoGE: return " >= ";
    case eoLE: return " <= ";
    default: return " ? ";
    }
}

// Gives one node as readable text. AND, OR and NOT yield just their word, because ExplainNode
// lists their children as separate steps.
std::string NodeText(const TLarderExprToken* Node) {
    if (Node == nullptr)
        return std::string();
    switch (Node->FTokenType) {
    case etFIELD: return Node->FFieldName;
    case etCONST:
        if (Node->FIsNull)
            return "NULL";
        if (Node->IsStringType()) {
            // Quotes doubled, so the node reads back as filter text.
            std::string Text = "'";
            for (const char C : Node->StringValue()) {
                Text += C;
                if (C == '\'')
                    Text += C;
            }
            return Text + "'";
        }
        // The literal kept from the filter text is preferred; a constant without one is written
        // from its value.
        if (!Node->FTokenLiteral.empty())
            return Node->FTokenLiteral;
        switch (Node->FDataType) {
        case dtSmallInt: return std::to_string(Node->ValueAs<int16_t>());
        case dtWord: return std::to_string(Node->ValueAs<uint16_t>());
        case dtInteger: return std::to_string(Node->ValueAs<int32_t>());
        case dtLargeInt: return std::to_string(Node->ValueAs<int64_t>());
        case dtFloat: return std::to_string(Node->ValueAs<double>());
        default: return "constant";
        }
    default: break;
    }
    switch (Node->FTokenOperator) {
    case eoAND: return "AND";
    case eoOR: return "OR";
    case eoNOT: return "NOT";
    case eoUPPER: return "UPPER(" + NodeText(Node->GetArgumentExpToken(0)) + ")";
    case eoIN:
    case eoNOTIN:
    case eoBETWEEN:
    case eoNOTBETWEEN: {
        const bool In = Node->FTokenOperator == eoIN || Node->FTokenOperator == eoNOTIN;
        const bool Not = Node->FTokenOperator == eoNOTIN || Node->FTokenOperator == eoNOTBETWEEN;
        std::string Text = NodeText(Node->GetArgumentExpToken(0)) + (Not ? " NOT" : "") + (In ? " IN (" : " BETWEEN ");
        // The values are joined by commas for IN and by AND for BETWEEN, giving for example Name
        // NOT IN ('A', 'B') or Size BETWEEN 1 AND 5.
        for (int32_t I = 1; I < Node->ArgumentCount(); ++I)
            Text += (I == 1 ? "" : In ? ", " : " AND ") + NodeText(Node->GetArgumentExpToken(I));
        return Text + (In ? ")" : "");
    }
    default: break;
    }
    if (IsComparison(Node->FTokenOperator) && Node->FLeftExpToken != nullptr && Node->FRightExpToken != nullptr) {
        std::string Text =
            NodeText(Node->FLeftExpToken) + ComparisonText(Node->FTokenOperator) + NodeText(Node->FRightExpToken);
        if (Node->FTokenType == etCOMPARE && Node->FPartialLength > 0)
            Text += " (first " + std::to_string(Node->FPartialLength) + " characters)";
        if (Node->FCaseInsensitive)
            Text += " (case-insensitive)";
        return Text;
    }
    return Node->FTokenLiteral.empty() ? std::string("expression") : Node->FTokenLiteral;
}

// Two digits are written for each byte, high half first, so the texts of two keys can be compared
// position by position.
std::string KeyHex(const uint8_t* Key, uint32_t Size) {
    static const char Digits[] = "0123456789ABCDEF";
    std::string Text;
    Text.reserve(size_t(Size) * 2);
    for (uint32_t I = 0; I < Size; ++I) {
        Text.push_back(Digits[Key[I] >> 4]);
        Text.push_back(Digits[Key[I] & 15]);
    }
    return Text;
}

} // namespace

std::vector<TLarderFilterPlanStep> TLarderCursor::ExplainFilter(int32_t FilterHandle) {
    TReadProtocol Protocol(*this);
    TLarderFilter& Filter = FindFilter(FilterHandle);
    std::vector<TLarderFilterPlanStep> Steps;
    // A filter without an expression tree has nothing to break down and is reported as a single
    // step.
    if (Filter.FFilterTokens == nullptr) {
        TLarderFilterPlanStep Step;
        Step.Node = "callback";
        Steps.push_back(Step);
        return Steps;
    }
    ExplainNode(*Filter.FFilterTokens, 0, Steps);
    return Steps;
}

void TLarderCursor::ExplainNode(const TLarderExprToken& Node, int32_t Depth,
                                std::vector<TLarderFilterPlanStep>& Steps) {
    // The step reports the figures stored when the filter was rated, while its key ranges are
    // worked out again from the present index and constants.
    TLarderFilterPlanStep Step;
    Step.Depth = Depth;
    Step.Node = NodeText(&Node);
    Step.Level = Node.FOptimizeLevel;
    Step.Count = Node.FOptimizeCount;
    Step.Cost = Node.FOptimizeCost;
    TIndexCondition Condition;
    const bool Logical = Node.FTokenOperator == eoAND || Node.FTokenOperator == eoOR || Node.FTokenOperator == eoNOT;
    // Ranges are shown for the conditions that BuildNodeBitmap would look up in an index. If the
    // condition no longer has a usable form or index, the step is listed without an index name.
    if (!Logical && Node.FOptimizeLevel != olNone && Node.ReferencesColumn() && GetIndexCondition(Node, Condition)) {
        const TIndexRestore Restore(*this);
        if (ChangeToIndexForFields(Condition.Field->FieldNum, Condition.CaseInsensitive, false)) {
            Step.IndexName = FIndexPos == 0 && FIndexName.empty() ? std::string("Primary") : FIndexName;
            // One plan is made for each value of a list and a single one otherwise, with the same
            // planning methods that build the bitmap. The ranges are shown as they are, without
            // saying how those of a list are combined.
            std::vector<TRangePlan> Plans;
            if (Node.FTokenOperator == eoIN || Node.FTokenOperator == eoNOTIN) {
                for (const TLarderExprToken* Value : Condition.Constants)
                    Plans.push_back(PlanConditionRange(Condition, Node.FTokenOperator == eoIN ? eoEQ : eoNE, 0, Value));
            } else if (Node.FTokenOperator == eoBETWEEN || Node.FTokenOperator == eoNOTBETWEEN) {
                Plans.push_back(PlanBetweenRange(Condition, Node.FTokenOperator));
            } else {
                Plans.push_back(PlanConditionRange(Condition, Node.FTokenOperator,
                                                   static_cast<uint32_t>(Condition.PartialLength),
                                                   Condition.Constants[0]));
            }
            for (const TRangePlan& Plan : Plans) {
                Step.Outside = Step.Outside || Plan.Outside;
                for (const TKeyRange& Range : Plan.Ranges)
                    Step.KeyRanges.emplace_back(KeyHex(Range.Low.data(), FKeySize),
                                                KeyHex(Range.High.data(), FKeySize));
            }
        }
    }
    // The parent goes in before its children, so the order of the steps together with Depth is
    // enough to redraw the tree.
    Steps.push_back(Step);
    if (!Logical)
        return;
    for (const TLarderExprToken* Child : {Node.FLeftExpToken, Node.FRightExpToken})
        if (Child != nullptr)
            ExplainNode(*Child, Depth + 1, Steps);
}

// --- Preparing a filter text ---

TLarderExprToken* TLarderCursor::PrepareFilterText(const char* FilterExpr, bool CaseInsensitive, bool NoPartialMatch) {
    // The parser and the verifier are created on first use and kept for later filters. That is why
    // the database and table names are set again on each call.
    if (!FFilterExpressionParser)
        FFilterExpressionParser = std::make_unique<TLarderExprParser>();
    if (!FFilterExpressionVerifier)
        FFilterExpressionVerifier = std::make_unique<TLarderExprVerifier>(this);
    FFilterExpressionParser->SetFilterContext(FTableManager->GetProperDatabaseName(), GetProperTableName());
    TLarderExprTokenPtr Parsed = FFilterExpressionParser->ParseFilter(FilterExpr);
    FFilterExpressionVerifier->SetFieldSource(this);
    FFilterExpressionVerifier->SetFilterContext(FTableManager->GetProperDatabaseName(), GetProperTableName());
    FFilterExpressionVerifier->VerifyExpression(*Parsed, true, true);
    if (!Parsed->IsBoolean())
        // The whole filter is at fault, not one place in it: line and column 0.
        RaiseError(errFilterError, {.Column = 0,
                                    .Line = 0,
                                    .Message = std::string(NotBooleanFilterMessage),
                                    .TableName = GetProperTableName()});
    // Comparisons are oriented before the final tree is made, because GetIndexCondition accepts a
    // column just on the left side.
    TLarderExprVerifier::OrientComparisons(*Parsed);
    // The parsed tree is released when this method ends, also when an error is raised. The
    // prepared tree is handed over as a bare pointer, so the caller takes over freeing it.
    return FFilterExpressionVerifier->PrepareFilterExpression(*Parsed, this, NoPartialMatch, CaseInsensitive, FLocaleID)
        .release();
}

// The tree is freed when the filter owns it. The pointer is cleared in both cases, so the filter
// does not go on pointing at a tree it has given up.
void TLarderCursor::FreeFilterTokens(TLarderFilter& Filter) {
    if (Filter.FFreeFilterTokens)
        TLarderExprVerifier::FreeExpression(Filter.FFilterTokens);
    Filter.FFilterTokens = nullptr;
}

// --- The columns of the table, for expressions ---

int32_t TLarderCursor::ExprFieldCount() const { return static_cast<int32_t>(FFieldDefinitions.size()); }

// Info is filled only when the column exists; after a false result it is unchanged.
bool TLarderCursor::FindExprField(std::string_view Name, TLarderExprFieldInfo& Info) const {
    const TLarderFieldDefinition* Field = GetFieldDefinitionByName(std::string(Name));
    if (Field == nullptr)
        return false;
    Info.FieldNumber = Field->FieldNum;
    Info.DataType = Field->DataType;
    Info.SubType = Field->SubType;
    Info.DataSize = Field->DataSize;
    Info.DataDecimals = Field->Decimals;
    return true;
}

uint32_t TLarderCursor::ExprLocaleID() const { return FLocaleID; }

// Each field starts with a null byte, and 0 means NULL. Without a record the column counts as
// NULL, which spares the callers a check of their own.
bool TLarderCursor::IsExprFieldNull(const uint8_t* RecordBuffer, uint16_t FieldNumber) const {
    return RecordBuffer == nullptr || RecordBuffer[FieldForValue(FieldNumber).Offset] == 0;
}

void TLarderCursor::ReadExprField(const uint8_t* RecordBuffer, TLarderExprToken& FieldToken) {
    const TLarderFieldDefinition& Field = FieldForValue(FieldToken.FFieldNumber);
    // A NULL column still gets its data type and subtype, so the expression around it can tell
    // what kind of value is missing.
    if (IsExprFieldNull(RecordBuffer, FieldToken.FFieldNumber)) {
        FieldToken.SetNull();
        FieldToken.FDataType = Field.DataType;
        FieldToken.FSubType = Field.SubType;
        return;
    }
    // The value follows the null byte. A text is read up to its zero byte, but not beyond
    // DataSize, so a field without a terminator does not run into the next one.
    const uint8_t* Value = RecordBuffer + Field.Offset + 1;
    if (Field.DataType == dtString) {
        FieldToken.FDataType = Field.DataType;
        FieldToken.FSubType = Field.SubType;
        FieldToken.SetString(std::string_view(reinterpret_cast<const char*>(Value),
                                              strnlen(reinterpret_cast<const char*>(Value), Field.DataSize)));
        return;
    }
    if (Field.DataType == dtBlob) {
        ReadExprBlob(RecordBuffer, Field, FieldToken);
        return;
    }
    FieldToken.FDataType = Field.DataType;
    FieldToken.FSubType = Field.SubType;
    FieldToken.SetBytes(Value, Field.DataSize);
}

void TLarderCursor::ReadExprBlob(const uint8_t* RecordBuffer, const TLarderFieldDefinition& Field,
                                 TLarderExprToken& FieldToken) {
    FieldToken.FDataType = Field.DataType;
    FieldToken.FSubType = Field.SubType;
    // Read through a copy: opening a BLOB writes its handle into the record.
    std::vector<uint8_t> Record(RecordBuffer, RecordBuffer + FRecordSize);
    // The BLOB is opened before the try block, so a failure to open does not lead to a FreeBlob
    // for something that was not opened.
    OpenBlob(Field.FieldNum, Record.data(), bmRead);
    std::string Content;
    try {
        int32_t Size = 0;
        GetBlobSize(Field.FieldNum, Record.data(), Size);
        Content.resize(static_cast<size_t>(std::max(0, Size)));
        int32_t Actual = 0;
        if (Size > 0)
            GetBlob(Field.FieldNum, Record.data(), 0, Content.data(), Size, Actual);
        // The text is cut to the number of bytes that were really delivered, which may be less
        // than the size announced. An empty BLOB skips the read and ends up empty.
        Content.resize(static_cast<size_t>(std::max(0, Actual)));
    } catch (...) {
        // Whatever fails while reading, the BLOB is freed first and the error then passed on.
        FreeBlob(Field.FieldNum, Record.data());
        throw;
    }
    FreeBlob(Field.FieldNum, Record.data());
    if (Field.SubType == stMemo) {
        // A memo is its text up to a zero byte; a NULL memo reads as the empty text.
        Content.resize(strnlen(Content.data(), Content.size()));
        FieldToken.SetString(Content);
        FieldToken.FIsNull = false;
        return;
    }
    // Other BLOBs keep their full length, zero bytes included, because a zero byte does not end
    // binary data.
    FieldToken.SetBytes(Content.data(), static_cast<uint32_t>(Content.size()));
}

void TLarderCursor::ResetFilter(int32_t FilterHandle, const uint8_t* RecordBuffer, void* ClientData,
                                TLarderExprFieldCallback FieldCallback, uint32_t LocaleID) {
    TReadProtocol Protocol(*this);
    TLarderFilter& Filter = FindFilter(FilterHandle);
    (void)ClientData;
    (void)FieldCallback;
    // The new parameter values go in before anything is built, because the bitmap takes its key
    // ranges from the constants in the tree. RecordBuffer is the record from which the parameter
    // expressions read their columns.
    if (Filter.FFilterTokens != nullptr)
        ResetParameters(*Filter.FFilterTokens, RecordBuffer, LocaleID);
    // The bitmaps get their size before they are filled; BuildNodeBitmap returns at once for a
    // bitmap of zero bits.
    SetFilterBitCounts();
    if (RangeApplies())
        RebuildRangeBitmap();
    // The order matters from here on: this filter's bitmap first, then the combination of the
    // filters, then the keys, and finally the cursor's position, each step working on the result
    // of those before it.
    BuildFilterBitmap(Filter, true);
    CombineFilterBitmaps();
    BuildFilterKeys();
    RepositionCurrentRecord();
}

void TLarderCursor::ResetParameters(TLarderExprToken& Node, const uint8_t* RecordBuffer, uint32_t LocaleID) {
    // A constant that stands for a parameter keeps the expression it came from. The expression is
    // evaluated again and its value copied over the constant, so the shape of the tree does not
    // change.
    if (Node.FTokenType == etCONST && Node.FParamExpToken != nullptr) {
        TLarderExprVerifier::EvaluateExpression(*Node.FParamExpToken, RecordBuffer, this, LocaleID);
        Node.CopyValue(*Node.FParamExpToken);
    }
    for (TLarderExprToken* Child : {Node.FLeftExpToken, Node.FRightExpToken})
        if (Child != nullptr)
            ResetParameters(*Child, RecordBuffer, LocaleID);
    // The values of IN and BETWEEN are held as arguments, not as children, so without this loop
    // their parameters would keep the old values.
    for (TLarderExprToken* Argument : Node.FArgumentExpTokens)
        if (Argument != nullptr)
            ResetParameters(*Argument, RecordBuffer, LocaleID);
}

} // namespace larder
