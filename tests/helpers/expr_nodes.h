// Filter tree nodes built by hand, for tests that hand a tree to a cursor.
#pragma once

#include <memory>
#include <string>

#include "engine/cursor/cursor.h"
#include "engine/filters/expr_token.h"

namespace larder::test {

// A column of the cursor's table, typed as the verifier would type it.
inline TLarderExprTokenPtr FieldNode(TLarderCursor& Cursor, const std::string& Name) {
    auto Node = std::make_unique<TLarderExprToken>();
    const TLarderFieldDefinition* Definition = Cursor.GetFieldDefinitionByName(Name);
    Node->FTokenType = etFIELD;
    Node->FTokenOperator = eoFIELD;
    Node->FFieldName = Name;
    Node->FFieldNumber = Definition->FieldNum;
    Node->FDataType = Definition->DataType;
    Node->FSubType = Definition->SubType;
    Node->FDataSize = Definition->DataSize;
    return Node;
}

} // namespace larder::test
