// A table in memory for expression tests: named columns and records of raw
// values, served through the field source interface as the cursor does.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data/field_text.h"
#include "engine/filters/expr_field_source.h"
#include "engine/filters/expr_parser.h"
#include "engine/filters/expr_token.h"
#include "engine/filters/expr_value_types.h"
#include "engine/filters/expr_verifier.h"
#include "engine/library/names.h"
#include "engine/types/bcd.h"
#include "engine/types/field_types.h"

namespace larder::test {

// One column value: NULL, or its bytes (a text without its zero).
struct TMemoryValue {
    // NULL is the default, so a record made by its size alone starts with NULL in all columns.
    bool Null = true;
    std::vector<uint8_t> Bytes;
};

// Keeps the bytes of Value as they lie in memory, so T must be a type that memcpy may copy. The
// size of T becomes the stored size and nothing converts it later, so the helper has to fit the
// column: Int for Integer, Small for SmallInt, Big for LargeInt.
template <class T>
TMemoryValue Raw(T Value) {
    TMemoryValue V{false, std::vector<uint8_t>(sizeof(T))};
    std::memcpy(V.Bytes.data(), &Value, sizeof(T));
    return V;
}
inline TMemoryValue Null() { return {}; }
// An empty text is not marked NULL here, yet it reads as NULL through ReadExprField, because
// SetString treats it so.
inline TMemoryValue Text(std::string_view S) { return {false, {S.begin(), S.end()}}; }
inline TMemoryValue Int(int32_t V) { return Raw(V); }
inline TMemoryValue Small(int16_t V) { return Raw(V); }
inline TMemoryValue Big(int64_t V) { return Raw(V); }
// A Boolean takes two bytes, 1 or 0.
inline TMemoryValue Bool(bool V) { return Raw<int16_t>(V ? 1 : 0); }
inline TMemoryValue Float(double V) { return Raw(V); }
inline TMemoryValue Date(int Y, int M, int D) { return Raw(EncodeDayNumber(Y, M, D)); }
// Milliseconds since midnight, as for literals: 13, 30, 0 gives ((13 * 60 + 30) * 60 + 0) * 1000 =
// 48600000.
inline TMemoryValue Time(int H, int Mi, int S) { return Raw<int32_t>(((H * 60 + Mi) * 60 + S) * 1000); }
inline TMemoryValue Stamp(int Y, int M, int D, int H) {
    return Raw<double>(static_cast<double>(EncodeDayNumber(Y, M, D)) * MillisecondsPerDay + H * 3600000.0);
}
inline TMemoryValue Decimal(std::string_view S, uint8_t Decimals) {
    TBcd Bcd{};
    StringToBcd(S, Decimals, Bcd);
    return Raw(Bcd);
}

struct TMemoryColumn {
    std::string Name;
    uint8_t DataType;
    uint8_t SubType = stNone;
    // For text this is the length without the closing zero, which ExprDataSize adds: 20 becomes a
    // data size of 21.
    uint32_t Length = 0;
    uint8_t Decimals = 0;
};

// A record is a list of values in column order; the record buffer handed
// to the evaluator points at it.
using TMemoryRecord = std::vector<TMemoryValue>;

// The record buffer of the interface carries no column bytes here, only the address of a
// TMemoryRecord. Buffer makes that pointer and RecordOf turns it back, so a pointer from elsewhere
// must not be passed in, and the record has to stay alive and in place while it is evaluated.
class TMemoryFieldSource : public TLarderExprFieldSource {
public:
    explicit TMemoryFieldSource(std::vector<TMemoryColumn> Columns, uint32_t LocaleID = 0)
        : FColumns(std::move(Columns)),
          FLocaleID(LocaleID) {}

    int32_t ExprFieldCount() const override { return static_cast<int32_t>(FColumns.size()); }
    // The first column whose name matches wins. If none does, the result is false and Info is left
    // as it was.
    bool FindExprField(std::string_view Name, TLarderExprFieldInfo& Info) const override {
        for (size_t I = 0; I < FColumns.size(); ++I)
            if (SameName(FColumns[I].Name, Name)) {
                const TMemoryColumn& C = FColumns[I];
                // Field numbers start at 1, which is why the two readers below subtract 1.
                Info.FieldNumber = static_cast<uint16_t>(I + 1);
                Info.DataType = C.DataType;
                Info.SubType = C.SubType;
                Info.DataSize = ExprDataSize(C.DataType, C.SubType, C.Length);
                Info.DataDecimals = C.Decimals;
                return true;
            }
        return false;
    }
    uint32_t ExprLocaleID() const override { return FLocaleID; }
    // There is no range check, so the record needs a value for each column that the filter uses.
    bool IsExprFieldNull(const uint8_t* RecordBuffer, uint16_t FieldNumber) const override {
        return RecordOf(RecordBuffer)[FieldNumber - 1].Null;
    }
    // FieldToken names the column by its number and receives the value. Its type must already be
    // set, as it decides between text and raw bytes.
    void ReadExprField(const uint8_t* RecordBuffer, TLarderExprToken& FieldToken) override {
        const TMemoryValue& V = RecordOf(RecordBuffer)[FieldToken.FFieldNumber - 1];
        ++FReads;
        if (FieldToken.IsStringType() || FieldToken.FDataType == dtBlob) {
            // A NULL text is handed over as an empty one, which SetString stores as NULL, so both
            // cases take one path.
            FieldToken.SetString(V.Null
                                     ? std::string_view()
                                     : std::string_view(reinterpret_cast<const char*>(V.Bytes.data()), V.Bytes.size()));
        } else if (V.Null) {
            FieldToken.SetNull();
        } else {
            FieldToken.SetBytes(V.Bytes.data(), static_cast<uint32_t>(V.Bytes.size()));
        }
    }

    static const uint8_t* Buffer(const TMemoryRecord& Record) { return reinterpret_cast<const uint8_t*>(&Record); }

    int FReads = 0;

private:
    static const TMemoryRecord& RecordOf(const uint8_t* RecordBuffer) {
        return *reinterpret_cast<const TMemoryRecord*>(RecordBuffer);
    }

    std::vector<TMemoryColumn> FColumns;
    uint32_t FLocaleID;
};

// A filter as the cursor builds it: parsed, verified, oriented, prepared.
struct TPreparedFilter {
    TLarderExprTokenPtr Tree;
    // Borrowed, not owned: the source has to outlive the filter.
    TLarderExprFieldSource* Source = nullptr;
    uint32_t LocaleID = 0;

    TLarderExprResult Evaluate(const TMemoryRecord& Record) {
        return TLarderExprVerifier::Evaluate(*Tree, TMemoryFieldSource::Buffer(Record), Source, LocaleID);
    }
    // Only erTrue passes; any other result leaves the record out.
    bool Passes(const TMemoryRecord& Record) { return Evaluate(Record) == TLarderExprResult::erTrue; }
};

// The order of the steps is fixed. Verification comes first because it gives the columns their
// numbers and types, then the comparisons are oriented, and preparation works on that result. The
// prepared tree is held by the filter on its own, and Parsed ends with this call.
inline TPreparedFilter PrepareFilter(TMemoryFieldSource& Source, std::string_view Text, bool CaseInsensitive = false,
                                     bool NoPartialMatch = false) {
    TLarderExprParser Parser;
    Parser.SetFilterContext("Quor", "Stock");
    TLarderExprTokenPtr Parsed = Parser.ParseFilter(Text);
    TLarderExprVerifier Verifier;
    Verifier.SetFilterContext("Quor", "Stock");
    Verifier.SetFieldSource(&Source);
    Verifier.VerifyExpression(*Parsed, true, true);
    TLarderExprVerifier::OrientComparisons(*Parsed);
    TPreparedFilter Filter;
    Filter.LocaleID = Source.ExprLocaleID();
    Filter.Tree =
        Verifier.PrepareFilterExpression(*Parsed, &Source, NoPartialMatch, CaseInsensitive, Source.ExprLocaleID());
    Filter.Source = &Source;
    return Filter;
}

} // namespace larder::test
