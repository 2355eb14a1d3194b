// One node of a filter expression tree: its kind, operation, type, value and
// position in the text, and its links to parent, operands and arguments.
//
// The tree is an intrusive structure: a node owns its operands
// (FLeftExpToken, FRightExpToken, FParamExpToken) and every entry of its
// argument list, and frees them when it is destroyed; FUpperExpToken is a
// back link. Code that moves a subtree elsewhere clears the old link first.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/filters/expr_types.h"
#include "engine/filters/filter_options.h"
#include "engine/library/base_object.h"

namespace larder {

class TLarderExprFieldSource;
struct TLarderFunctionDefinition;

// Bytes a new node reserves for its value; larger values grow the buffer.
inline constexpr uint32_t ExprValueBufferSize = 1024;

class TLarderExprToken : public TLarderBaseObject {
public:
    TLarderExprToken();
    ~TLarderExprToken() override;
    TLarderExprToken(const TLarderExprToken&) = delete;
    TLarderExprToken& operator=(const TLarderExprToken&) = delete;

    // Copies every field, the value and the argument list (the references,
    // not the nodes). The operands and arguments then belong to both nodes:
    // the caller gives them to one of the two.
    void Copy(const TLarderExprToken& ExpTokenToCopy);
    // Copies the value with its NULL and invalid flags, type, sub-type, size
    // and decimals.
    void CopyValue(const TLarderExprToken& ExpTokenToCopy);
    // A new tree equal to this one: every node copied, parent links set.
    std::unique_ptr<TLarderExprToken> Clone() const;
    // The constant TRUE, placed at this node's line and column for messages.
    std::unique_ptr<TLarderExprToken> MakeTrueConstant() const;

    // Sizes the value buffer for N bytes (up to 1024 keeps 1024 bytes, more
    // grows it, 0 frees it); new bytes are zero.
    void SetDataSize(uint32_t N);

    // Argument Index (0-based), or none when the list is shorter.
    TLarderExprToken* GetArgumentExpToken(int32_t Index) const;
    // Lengthens the list when needed and replaces argument Index; the node
    // takes the new argument over (a replaced one is not freed).
    void SetArgumentExpToken(int32_t Index, TLarderExprToken* Token);
    int32_t ArgumentCount() const { return static_cast<int32_t>(FArgumentExpTokens.size()); }
    // Appends an argument, which the node takes over.
    void AddArgument(std::unique_ptr<TLarderExprToken> Token);

    // --- Values. Setters also set type, size and clear FIsNull.
    void SetNull();
    void SetBoolean(bool Value);
    void SetInteger(int32_t Value);
    void SetLargeInt(int64_t Value);
    void SetFloat(double Value);
    // A string value: the text zero-terminated, FDataSize = length + 1; an
    // empty text makes the value NULL. Keeps a memo type (BLOB) as it is.
    void SetString(std::string_view Text);
    // Raw bytes of the current type, FDataSize = the byte count.
    void SetBytes(const void* Bytes, uint32_t Count);
    // The text of a string or memo value (up to its zero); empty for NULL.
    std::string_view StringValue() const;
    // Reads the value bytes as T (no type check).
    template <class T>
    T ValueAs() const;

    bool IsStringType() const; // string, or memo
    bool IsBoolean() const;
    // The boolean value: false for NULL.
    bool BooleanValue() const;
    // Whether any node of the subtree is a column reference.
    bool ReferencesColumn() const;

    // --- Fields, in their given order.
    uint32_t FValueBufferSize = 0;
    std::string FTokenLiteral;
    TLarderExprTokenType FTokenType = etNULL;
    TLarderExprOperator FTokenOperator = eoNOTDEFINED;
    TLarderOptimizeLevel FOptimizeLevel = TLarderOptimizeLevel::olNone;
    int32_t FOptimizeCount = 0;
    int64_t FOptimizeCost = 0;
    int32_t FLevel = 0;
    std::string FFieldName;
    uint16_t FFieldNumber = 0;
    std::string FSourceAlias;
    TLarderExprFieldSource* FDataSource = nullptr;
    void* FSourceObject = nullptr;
    std::vector<uint8_t> FValue;
    bool FIsNull = false;
    bool FInvalidValue = false;
    int32_t FPartialLength = 0;
    bool FCaseInsensitive = false;
    bool FDescending = false;
    uint8_t FDataType = 0;
    uint8_t FSubType = 0;
    uint32_t FDataSize = 0;
    uint8_t FDataDecimals = 0;
    int32_t FLine = 0;
    int32_t FColumn = 0;
    TLarderExprToken* FUpperExpToken = nullptr;
    TLarderExprToken* FLeftExpToken = nullptr;
    TLarderExprToken* FRightExpToken = nullptr;
    TLarderExprToken* FParamExpToken = nullptr;
    std::vector<TLarderExprToken*> FArgumentExpTokens;
    int32_t FLeftPackOffset = 0;
    int32_t FRightPackOffset = 0;
    int32_t FExtraPackOffset = 0;
    int32_t FArgumentsPackOffset = 0;
    int32_t FPackPos = 0;
    int32_t FUnpackPos = 0;
    const TLarderFunctionDefinition* FFunctionDefinition = nullptr;
};

using TLarderExprTokenPtr = std::unique_ptr<TLarderExprToken>;

template <class T>
T TLarderExprToken::ValueAs() const {
    T Result{};
    if (FValue.size() >= sizeof(T))
        std::memcpy(&Result, FValue.data(), sizeof(T));
    return Result;
}

} // namespace larder
