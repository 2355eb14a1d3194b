// Shared by the expression tests: a compact text form of a tree, so that a
// test states the shape it expects in one line.
#pragma once

#include <cstdio>
#include <string>

#include "engine/filters/expr_token.h"
#include "engine/types/field_types.h"

namespace larder::test {

// Turns an expression tree into one line of text, so that a test can compare a whole tree with a
// string literal. TreeText walks down from the root and calls itself for the operands, while
// OperatorText supplies the word that opens each operation. The tree is only read and nothing is
// kept between calls. An operator without a case of its own prints as op and its number, which is
// how functions appear in the expected texts.
inline std::string OperatorText(TLarderExprOperator Operator) {
    switch (Operator) {
    case eoEQ: return "=";
    case eoNE: return "<>";
    case eoGT: return ">";
    case eoLT: return "<";
    case eoGE: return ">=";
    case eoLE: return "<=";
    case eoNOT: return "NOT";
    case eoAND: return "AND";
    case eoOR: return "OR";
    case eoMINUS: return "neg";
    case eoPLUS: return "pos";
    case eoADD: return "+";
    case eoSUB: return "-";
    case eoMUL: return "*";
    case eoDIV: return "/";
    case eoMOD: return "MOD";
    case eoLIKE: return "LIKE";
    case eoNOTLIKE: return "NOTLIKE";
    case eoIN: return "IN";
    case eoNOTIN: return "NOTIN";
    case eoBETWEEN: return "BETWEEN";
    case eoNOTBETWEEN: return "NOTBETWEEN";
    case eoCASE: return "CASE";
    case eoCASEOPTION: return "WHEN";
    case eoCASERESULT: return "THEN";
    default: return "op" + std::to_string(static_cast<int>(Operator));
    }
}

// (op operand ...) for operations, the name for columns, and the value for
// constants: 'text', numbers, TRUE/FALSE, NULL.
inline std::string TreeText(const TLarderExprToken* T) {
    if (T == nullptr)
        return "nil";
    switch (T->FTokenType) {
    case etFIELD: return T->FFieldName;
    case etCONST: {
        // The NULL flag is tested before the type, so a NULL constant of any type prints the same
        // and its value buffer is not read.
        if (T->FIsNull)
            return "NULL";
        switch (T->FDataType) {
        case dtString: return "'" + std::string(T->StringValue()) + "'";
        case dtBoolean: return T->BooleanValue() ? "TRUE" : "FALSE";
        case dtInteger: return std::to_string(T->ValueAs<int32_t>());
        // The suffixes keep the types apart in the text: 5 is an Integer, 5L a LargeInt and 5F a
        // Float.
        case dtLargeInt: return std::to_string(T->ValueAs<int64_t>()) + "L";
        case dtFloat: {
            char Buffer[64];
            std::snprintf(Buffer, sizeof(Buffer), "%gF", T->ValueAs<double>());
            return Buffer;
        }
        // Constants of the remaining types, SmallInt and dates among them, show the number of
        // their type and not their value, so a test must read such a value from the node.
        default: return "const" + std::to_string(T->FDataType);
        }
    }
    default: break;
    }
    std::string Text = "(" + OperatorText(T->FTokenOperator);
    // A missing left or right operand leaves no trace, whereas a null entry in the argument list
    // prints as nil and keeps the later positions readable.
    if (T->FLeftExpToken != nullptr)
        Text += " " + TreeText(T->FLeftExpToken);
    if (T->FRightExpToken != nullptr)
        Text += " " + TreeText(T->FRightExpToken);
    for (const TLarderExprToken* A : T->FArgumentExpTokens) Text += " " + TreeText(A);
    return Text + ")";
}

} // namespace larder::test
