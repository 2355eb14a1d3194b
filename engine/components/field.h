// Field objects of a dataset: persistent (made by the program before the
// dataset opens and bound by name then) or default (made at open for every
// field definition, freed at close). A field reads and writes its value in
// the dataset's buffer of the current state, in the engine's native form
// (NUL-terminated code-page text, doubles, integers, day numbers), and
// converts at the As... accessors. Text at this boundary is UTF-8; a
// character the code page cannot hold is an error, never a substitute.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace larder {

class TLarderCustomDataSet;

enum TFieldType : uint8_t {
    ftUnknown,
    ftString,
    ftFixedChar,
    ftGuid,
    ftSmallint,
    ftInteger,
    ftWord,
    ftAutoInc,
    ftLargeint,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftBoolean,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftMemo,
    ftGraphic,
    ftBlob,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet,
};

enum TFieldKind : uint8_t {
    fkData,
    fkCalculated,
    fkLookup,
    fkInternalCalc,
};

// Days since 30 December 1899, the time of day as the fraction.
using TDateTime = double;

const char* FieldTypeName(TFieldType Type);
bool IsBlobType(TFieldType Type);
bool IsStringType(TFieldType Type);

class TLarderField;
using TFieldNotifyEvent = std::function<void(TLarderField& Sender)>;

class TLarderField {
public:
    // Size: characters of a string, bytes of bytes fields, decimals of BCD.
    TLarderField(TLarderCustomDataSet& DataSet, const std::string& FieldName, TFieldType DataType, uint16_t Size = 0,
                 TFieldKind Kind = fkData);
    TLarderField(const TLarderField&) = delete;
    TLarderField& operator=(const TLarderField&) = delete;

    TLarderCustomDataSet& DataSet() const { return FDataSet; }
    const std::string& FieldName() const { return FFieldName; }
    TFieldType DataType() const { return FDataType; }
    TFieldKind FieldKind() const { return FFieldKind; }
    uint16_t Size() const { return FSize; }
    // The dataset's field number (0 for calculated fields and unbound ones).
    uint16_t FieldNo() const { return FFieldNo; }
    bool Required() const { return FRequired; }
    void SetRequired(bool Value) { FRequired = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    const std::string& DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
    void SetDisplayLabel(const std::string& Value) { FDisplayLabel = Value; }
    const std::string& Origin() const { return FOrigin; }
    bool IsDefault() const { return FDefault; }
    bool Calculated() const { return FFieldKind != fkData; }

    bool IsNull() const;
    void Clear();

    std::string AsString() const;
    void SetAsString(const std::string& Value);
    int32_t AsInteger() const;
    void SetAsInteger(int32_t Value);
    int64_t AsLargeInt() const;
    void SetAsLargeInt(int64_t Value);
    double AsFloat() const;
    void SetAsFloat(double Value);
    bool AsBoolean() const;
    void SetAsBoolean(bool Value);
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime Value);

    // The value in the engine's native form; false when the field has none.
    bool GetData(void* Buffer) const;
    // A null Buffer clears the field.
    void SetData(const void* Buffer);
    // Bytes of the native form (the value slot of a calculated field).
    uint16_t DataSize() const { return FDataSize; }

    TFieldNotifyEvent OnValidate;
    TFieldNotifyEvent OnChange;

    // For the dataset: binding and the calculated-fields slot.
    void Bind(uint16_t FieldNo, uint16_t DataSize, bool Required, const std::string& Origin);
    void Unbind();
    void SetDefault(bool Value) { FDefault = Value; }
    uint32_t FOffset = 0; // of a calculated field's slot in the calculated-fields area
    void Validate();
    void Change();

private:
    [[noreturn]] void AccessError(const char* TypeName) const;
    std::vector<uint8_t>& Scratch() const;
    bool GetNumber(double& Value, int64_t& Integer, bool& IsInteger) const;
    void SetText(const std::string& CodePageText);

    TLarderCustomDataSet& FDataSet;
    std::string FFieldName;
    TFieldType FDataType;
    TFieldKind FFieldKind;
    uint16_t FSize;
    uint16_t FFieldNo = 0;
    uint16_t FDataSize = 0;
    bool FRequired = false;
    bool FReadOnly = false;
    bool FDefault = false;
    std::string FDisplayLabel;
    std::string FOrigin;
    mutable std::vector<uint8_t> FScratch;
};

} // namespace larder
