/*
 * Builds, copies and destroys the nodes of a filter expression tree and keeps a typed value in a
 * node's byte buffer. Setters that store a value go through SetDataSize, which keeps FValue,
 * FDataSize and FValueBufferSize in step, then write raw bytes that ValueAs, StringValue and
 * BooleanValue read back. Ownership runs downward through raw pointers, while FUpperExpToken only
 * points back. Copy leaves two nodes sharing one set of children until one set is cleared; Clone
 * clears its own set and rebuilds the subtree recursively.
 */
#include "engine/filters/expr_token.h"

#include <algorithm>
#include <cstring>

#include "engine/types/field_types.h"

namespace larder {

TLarderExprToken::TLarderExprToken() : FValueBufferSize(ExprValueBufferSize), FValue(ExprValueBufferSize, 0) {}

// Deletion recurses through the subtree, and null links or argument slots are harmless. The parent
// is not told, so a child deleted on its own must first be unlinked there or it is freed twice.
TLarderExprToken::~TLarderExprToken() {
    delete FLeftExpToken;
    delete FRightExpToken;
    delete FParamExpToken;
    for (TLarderExprToken* Argument : FArgumentExpTokens) delete Argument;
}

// Overwrites this node's child pointers without freeing them, and the shared children still name
// the source as their parent. Clone relies on this list, so a new field of the class has to be
// added here too.
void TLarderExprToken::Copy(const TLarderExprToken& ExpTokenToCopy) {
    if (&ExpTokenToCopy == this)
        return;
    const TLarderExprToken& S = ExpTokenToCopy;
    FValueBufferSize = S.FValueBufferSize;
    FTokenLiteral = S.FTokenLiteral;
    FTokenType = S.FTokenType;
    FTokenOperator = S.FTokenOperator;
    FOptimizeLevel = S.FOptimizeLevel;
    FOptimizeCount = S.FOptimizeCount;
    FOptimizeCost = S.FOptimizeCost;
    FLevel = S.FLevel;
    FFieldName = S.FFieldName;
    FFieldNumber = S.FFieldNumber;
    FSourceAlias = S.FSourceAlias;
    FDataSource = S.FDataSource;
    FSourceObject = S.FSourceObject;
    FValue = S.FValue;
    FIsNull = S.FIsNull;
    FInvalidValue = S.FInvalidValue;
    FPartialLength = S.FPartialLength;
    FCaseInsensitive = S.FCaseInsensitive;
    FDescending = S.FDescending;
    FDataType = S.FDataType;
    FSubType = S.FSubType;
    FDataSize = S.FDataSize;
    FDataDecimals = S.FDataDecimals;
    FLine = S.FLine;
    FColumn = S.FColumn;
    FUpperExpToken = S.FUpperExpToken;
    FLeftExpToken = S.FLeftExpToken;
    FRightExpToken = S.FRightExpToken;
    FParamExpToken = S.FParamExpToken;
    FArgumentExpTokens = S.FArgumentExpTokens;
    FLeftPackOffset = S.FLeftPackOffset;
    FRightPackOffset = S.FRightPackOffset;
    FExtraPackOffset = S.FExtraPackOffset;
    FArgumentsPackOffset = S.FArgumentsPackOffset;
    FPackPos = S.FPackPos;
    FUnpackPos = S.FUnpackPos;
    FFunctionDefinition = S.FFunctionDefinition;
}

void TLarderExprToken::CopyValue(const TLarderExprToken& ExpTokenToCopy) {
    if (&ExpTokenToCopy == this)
        return;
    FValue = ExpTokenToCopy.FValue;
    FValueBufferSize = ExpTokenToCopy.FValueBufferSize;
    FIsNull = ExpTokenToCopy.FIsNull;
    FInvalidValue = ExpTokenToCopy.FInvalidValue;
    FDataType = ExpTokenToCopy.FDataType;
    FSubType = ExpTokenToCopy.FSubType;
    FDataSize = ExpTokenToCopy.FDataSize;
    FDataDecimals = ExpTokenToCopy.FDataDecimals;
}

std::unique_ptr<TLarderExprToken> TLarderExprToken::MakeTrueConstant() const {
    auto True = std::make_unique<TLarderExprToken>();
    True->FTokenType = etCONST;
    True->FTokenOperator = eoCONST;
    True->FTokenLiteral = "TRUE";
    True->FLine = FLine;
    True->FColumn = FColumn;
    True->FSourceObject = FSourceObject;
    True->SetBoolean(true);
    return True;
}

std::unique_ptr<TLarderExprToken> TLarderExprToken::Clone() const {
    auto Result = std::make_unique<TLarderExprToken>();
    Result->Copy(*this);
    // The links must be cleared before any recursion: if a nested Clone threw, the destructor of
    // Result would otherwise free the children of the source.
    Result->FUpperExpToken = nullptr;
    Result->FLeftExpToken = nullptr;
    Result->FRightExpToken = nullptr;
    Result->FParamExpToken = nullptr;
    Result->FArgumentExpTokens.clear();
    auto CloneLink = [&](const TLarderExprToken* From, TLarderExprToken*& To) {
        if (From == nullptr)
            return;
        To = From->Clone().release();
        To->FUpperExpToken = Result.get();
    };
    CloneLink(FLeftExpToken, Result->FLeftExpToken);
    CloneLink(FRightExpToken, Result->FRightExpToken);
    CloneLink(FParamExpToken, Result->FParamExpToken);
    Result->FArgumentExpTokens.reserve(FArgumentExpTokens.size());
    for (const TLarderExprToken* Argument : FArgumentExpTokens) {
        // Stays null for an empty slot, which is still appended so that later arguments keep their
        // index.
        TLarderExprToken* Copy = nullptr;
        CloneLink(Argument, Copy);
        Result->FArgumentExpTokens.push_back(Copy);
    }
    return Result;
}

// The buffer can be longer than the value: size 2 gives 1024 bytes and size 3000 gives 3000. Going
// from 3000 to 2000 keeps 3000, and going back to 2 shrinks to 1024. Bytes already in the buffer
// are not cleared.
void TLarderExprToken::SetDataSize(uint32_t N) {
    if (N == FDataSize)
        return;
    FDataSize = N;
    if (N == 0) {
        FValue.clear();
        FValue.shrink_to_fit();
    } else if (N <= ExprValueBufferSize) {
        FValue.resize(ExprValueBufferSize, 0);
    } else if (FValue.size() < N) {
        FValue.resize(N, 0);
    }
    FValueBufferSize = static_cast<uint32_t>(FValue.size());
}

TLarderExprToken* TLarderExprToken::GetArgumentExpToken(int32_t Index) const {
    if (Index < 0 || Index >= ArgumentCount())
        return nullptr;
    return FArgumentExpTokens[static_cast<size_t>(Index)];
}

// Setting index 3 in a list of one leaves slots 1 and 2 null, so readers must expect null
// arguments. A negative index is ignored and the token stays with the caller.
void TLarderExprToken::SetArgumentExpToken(int32_t Index, TLarderExprToken* Token) {
    if (Index < 0)
        return;
    if (Index >= ArgumentCount())
        FArgumentExpTokens.resize(static_cast<size_t>(Index) + 1, nullptr);
    FArgumentExpTokens[static_cast<size_t>(Index)] = Token;
    if (Token != nullptr)
        Token->FUpperExpToken = this;
}

void TLarderExprToken::AddArgument(std::unique_ptr<TLarderExprToken> Token) {
    Token->FUpperExpToken = this;
    FArgumentExpTokens.push_back(Token.release());
}

// Type and FDataSize stay as they were; only the bytes and the flag change.
void TLarderExprToken::SetNull() {
    std::fill(FValue.begin(), FValue.end(), uint8_t{0});
    FIsNull = true;
}

namespace {

// T alone fixes the stored width, so it must match what readers of Type pass to ValueAs. The
// sub-type is left as it was.
template <class T>
void StoreValue(TLarderExprToken& Token, uint8_t Type, T Value) {
    Token.FDataType = Type;
    Token.SetDataSize(sizeof(T));
    std::memcpy(Token.FValue.data(), &Value, sizeof(T));
    Token.FIsNull = false;
}

} // namespace

void TLarderExprToken::SetBoolean(bool Value) {
    FSubType = stNone;
    // The explicit int16_t is needed because the conditional yields an int, which would store four
    // bytes where BooleanValue reads two.
    StoreValue<int16_t>(*this, dtBoolean, Value ? 1 : 0);
}

void TLarderExprToken::SetInteger(int32_t Value) { StoreValue(*this, dtInteger, Value); }

void TLarderExprToken::SetLargeInt(int64_t Value) { StoreValue(*this, dtLargeInt, Value); }

void TLarderExprToken::SetFloat(double Value) { StoreValue(*this, dtFloat, Value); }

void TLarderExprToken::SetString(std::string_view Text) {
    if (FDataType != dtBlob)
        FDataType = dtString;
    // Text must not view this node's own buffer, which may be reallocated here. "abc" gives a size
    // of 4.
    SetDataSize(static_cast<uint32_t>(Text.size()) + 1);
    if (!Text.empty())
        std::memcpy(FValue.data(), Text.data(), Text.size());
    // The buffer may still hold a longer earlier text, so the end has to be written explicitly.
    FValue[Text.size()] = 0;
    FIsNull = Text.empty();
}

// The caller sets the type. Even a count of 0 gives a value that is not NULL.
void TLarderExprToken::SetBytes(const void* Bytes, uint32_t Count) {
    SetDataSize(Count);
    if (Count > 0)
        std::memcpy(FValue.data(), Bytes, Count);
    FIsNull = false;
}

std::string_view TLarderExprToken::StringValue() const {
    if (FIsNull || FValue.empty())
        return {};
    // A size of 0 means that no length was recorded, so the search for the zero may use the whole
    // buffer. The returned view lasts only until the buffer changes.
    const size_t Limit = std::min<size_t>(FValue.size(), FDataSize == 0 ? FValue.size() : FDataSize);
    const auto* Begin = reinterpret_cast<const char*>(FValue.data());
    return {Begin, strnlen(Begin, Limit)};
}

bool TLarderExprToken::IsStringType() const {
    return FDataType == dtString || (FDataType == dtBlob && FSubType == stMemo);
}

bool TLarderExprToken::IsBoolean() const { return FDataType == dtBoolean; }

bool TLarderExprToken::BooleanValue() const { return !FIsNull && ValueAs<int16_t>() != 0; }

// Recurses depth first through left, right and then the arguments, stopping at the first column
// found.
bool TLarderExprToken::ReferencesColumn() const {
    if (FTokenType == etFIELD)
        return true;
    if ((FLeftExpToken && FLeftExpToken->ReferencesColumn()) || (FRightExpToken && FRightExpToken->ReferencesColumn()))
        return true;
    for (const TLarderExprToken* Argument : FArgumentExpTokens)
        if (Argument != nullptr && Argument->ReferencesColumn())
            return true;
    return false;
}

} // namespace larder
