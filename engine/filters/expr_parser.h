// The expression parser: turns the text of a filter (or of another engine
// expression) into a tree of TLarderExprToken nodes, and reports every syntax
// error with its message, line and column through the engine's error routine.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/errors/error_codes.h"
#include "engine/filters/expr_token.h"
#include "engine/library/base_object.h"

namespace larder {

class TLarderEngineManager;

// What a parse may accept beyond plain expressions (bit positions).
enum TLarderParseModifiers : uint8_t {
    pmAllowAggregates = 0,
    pmAllowAllFields = 1,
    pmAllowExtPredicates = 2,
    pmAllowParameters = 3,
    pmAllowSubSelects = 4,
    pmAllowTableQualifier = 5,
};

// A set of TLarderParseModifiers.
class TLarderParseOptions {
public:
    constexpr TLarderParseOptions() = default;
    constexpr TLarderParseOptions(std::initializer_list<TLarderParseModifiers> Modifiers) {
        for (auto M : Modifiers) FBits = static_cast<uint8_t>(FBits | (1u << M));
    }
    constexpr bool Contains(TLarderParseModifiers M) const { return (FBits & (1u << M)) != 0; }
    constexpr TLarderParseOptions With(TLarderParseModifiers M) const {
        return FromBits(static_cast<uint8_t>(FBits | (1u << M)));
    }
    constexpr TLarderParseOptions Without(TLarderParseModifiers M) const {
        return FromBits(static_cast<uint8_t>(FBits & ~(1u << M)));
    }
    constexpr uint8_t Bits() const { return FBits; }
    constexpr bool operator==(const TLarderParseOptions&) const = default;

private:
    static constexpr TLarderParseOptions FromBits(uint8_t Bits) {
        TLarderParseOptions O;
        O.FBits = Bits;
        return O;
    }
    uint8_t FBits = 0;
};

// Kinds of the current token (FToken); any other value is the code of a
// single character.
inline constexpr uint8_t tkEnd = 0;
inline constexpr uint8_t tkIdentifier = 1;
inline constexpr uint8_t tkBracketedName = 2;
inline constexpr uint8_t tkString = 3;
inline constexpr uint8_t tkQuotedName = 4;
inline constexpr uint8_t tkCharCode = 5;
inline constexpr uint8_t tkInteger = 6;
inline constexpr uint8_t tkFloat = 7;

// The context text of filters in messages.
inline constexpr std::string_view FilterErrorContext = "filter expression";

// How deep an expression may nest (levels of the grammar and links of
// operator chains together), so that a hostile text cannot exhaust the stack
// of the parser or of the recursive walks over its tree.
inline constexpr int32_t MaxExprNesting = 1024;

class TLarderExprParser : public TLarderBaseObject {
public:
    explicit TLarderExprParser(void* Owner = nullptr);

    // Copies the text and resets every position; the first line is
    // LineOffset and its first column ColumnOffset.
    void SetExpression(std::string_view ExpressionBuffer, int32_t LineOffset, int32_t ColumnOffset);
    // Scans the next token and answers its kind.
    uint8_t NextToken();

    // The grammar levels, loosest first; each starts at the current token.
    TLarderExprTokenPtr ParseExpression1(TLarderParseOptions ParseOptions);
    TLarderExprTokenPtr ParseExpression2(TLarderParseOptions ParseOptions);
    TLarderExprTokenPtr ParseExpression3(TLarderParseOptions ParseOptions);
    TLarderExprTokenPtr ParseExpression4(TLarderParseOptions ParseOptions);
    TLarderExprTokenPtr ParseExpression5(TLarderParseOptions ParseOptions);
    TLarderExprTokenPtr ParseExpression6(TLarderParseOptions ParseOptions);
    TLarderExprTokenPtr ParseExpression7(TLarderParseOptions ParseOptions);
    TLarderExprTokenPtr ParseExpression8(TLarderParseOptions ParseOptions);

    // SetExpression (line 1, column 1), NextToken and ParseExpression1.
    TLarderExprTokenPtr Parse(std::string_view Text, TLarderParseOptions ParseOptions);
    // Parse with the options of a filter: the extended predicates only.
    TLarderExprTokenPtr ParseFilter(std::string_view Text);

    // Sets the code, names and context for a filter of the table: 10051 and
    // "filter expression".
    void SetFilterContext(std::string_view DatabaseName, std::string_view TableName);

    // --- Token operations.
    bool CheckToken(uint8_t Value) const { return FToken == Value; }
    bool CheckTokenSymbol(std::string_view Value) const;
    bool CheckTokenString(std::string_view Value) const;
    bool TokenIsSymbol() const;
    bool TokenIsString() const { return FToken == tkString; }
    bool SkipToken(uint8_t Value);
    void ErrorIfNotToken(uint8_t Value);
    void ErrorIfNotSkipToken(uint8_t Value);
    void ErrorIfNotSymbol(std::string_view Value);
    std::string TokenLiteralString() const;
    std::string SaveTokenLiteralString() const;
    std::string TokenAsString() const;
    void MarkSaveToken();
    TLarderExprTokenPtr GetNewExpToken();
    // GetNewExpToken as a constant node.
    TLarderExprTokenPtr GetNewConstToken();

    // --- Errors; they raise FErrorCode and never return.
    [[noreturn]] void ExpectedTokenError(std::string_view ExpectedToken);
    [[noreturn]] void ExpectedExpressionError(std::string_view ExpectedExpression, bool Saved);
    [[noreturn]] void InvalidExpressionError(bool Saved);

    // --- Properties.
    const std::string& Expression() const { return FExpression; }
    int32_t CurLine() const { return FCurLine; }
    int32_t CurColumn() const;
    int32_t CurSaveTokenLine() const { return FCurSaveTokenLine; }
    int32_t CurSaveTokenColumn() const;
    uint8_t Token() const { return FToken; }

    // One more level of nesting (raises beyond MaxExprNesting), and leaving
    // Count levels; see TLarderExprNestingGuard.
    void EnterNesting();
    void LeaveNesting(int32_t Count) { FNesting -= Count; }

    // --- Fields, in their given order (positions are offsets
    // into FExpression).
    void* FOwner = nullptr;
    uint16_t FErrorCode = errFilterError;
    std::string FErrorDBName;
    std::string FErrorTableName;
    std::string FErrorContext{FilterErrorContext};
    void* FObjectContext = nullptr;
    // Where custom functions are looked up; the process's engine when none.
    TLarderEngineManager* FEngineManager = nullptr;
    int32_t FSize = 0;
    std::string FExpression;
    size_t FPtr = 0;
    size_t FTokenPtr = 0;
    size_t FSaveTokenPtr = 0;
    uint8_t FToken = tkEnd;
    size_t FStringPtr = 0;
    size_t FStatementPtr = 0;
    size_t FExpressionPtr = 0;
    size_t FLastPtr = 0;
    int32_t FCurLine = 1;
    size_t FLinePtr = 0;
    int32_t FCurSaveTokenLine = 1;
    size_t FSaveLinePtr = 0;
    int32_t FColumnOffset = 1;

private:
    void ClearExpression();
    char CharAt(size_t Pos) const { return Pos < FExpression.size() ? FExpression[Pos] : '\0'; }
    void AdvanceChar();
    void SkipBlanksAndComments();
    void ScanDelimited(char Close, uint8_t Kind, bool DoubledEscape);
    void ScanNumber();
    void CheckNotAllFields(const TLarderExprToken* Token);
    [[noreturn]] void RaiseParseError(const std::string& Message, int32_t Line, int32_t Column);

    // Primary forms and functions (expr_parser_functions.cpp).
    TLarderExprTokenPtr ParseIdentifier(TLarderParseOptions ParseOptions);
    TLarderExprTokenPtr ParseFunction(TLarderExprOperator Operator, TLarderParseOptions ParseOptions);
    TLarderExprTokenPtr ParseCase(TLarderParseOptions ParseOptions);
    TLarderExprTokenPtr ParseCast(TLarderExprTokenPtr Node, TLarderParseOptions ParseOptions);
    TLarderExprTokenPtr ParseCustomFunction(const TLarderFunctionDefinition& Definition,
                                            TLarderParseOptions ParseOptions);
    TLarderExprTokenPtr ParsePredicate(TLarderExprTokenPtr Left, TLarderParseOptions ParseOptions);
    TLarderExprTokenPtr ParseNumber();
    void ExpectSeparator(std::string_view Word, std::string_view What);
    void SkipEmptyParentheses();

    int32_t FNesting = 0;
};

} // namespace larder
