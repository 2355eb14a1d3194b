// Expression nodes: the value buffer, copies and the argument list.
#include <gtest/gtest.h>

#include "engine/filters/expr_parser.h"
#include "engine/filters/expr_token.h"
#include "engine/types/field_types.h"
#include "tests/filters/expr_test_support.h"

namespace larder {
namespace {

// Checks how an expression node handles its value bytes and its operands. The first test resizes
// the buffer of a single node step by step, so each expectation rests on the calls before it. The
// second parses a BETWEEN filter and compares a full Clone, a Copy with shared operands and a
// CopyValue, then extends the argument list of the same tree.
TEST(ExprTokenTest, ValueBufferFollowsTheDataSize) {
    TLarderExprToken T;
    EXPECT_EQ(T.FValueBufferSize, 1024u);
    T.SetDataSize(10);
    EXPECT_EQ(T.FDataSize, 10u);
    EXPECT_EQ(T.FValueBufferSize, 1024u);
    T.SetDataSize(3000);
    EXPECT_EQ(T.FValueBufferSize, 3000u);
    T.FValue[2999] = 7;
    // 1024 bytes is the floor for sizes above zero; only size 0, tested below, empties the buffer.
    T.SetDataSize(500); // back to exactly 1024 bytes
    EXPECT_EQ(T.FValueBufferSize, 1024u);
    T.SetDataSize(2000); // grown bytes are zero
    EXPECT_EQ(T.FValue[1999], 0);
    T.SetDataSize(0);
    EXPECT_EQ(T.FValueBufferSize, 0u);
    EXPECT_TRUE(T.FValue.empty());
    T.SetString("WL");
    EXPECT_EQ(T.FDataType, dtString);
    // Two characters and the closing zero make 3; StringValue leaves the zero out.
    EXPECT_EQ(T.FDataSize, 3u);
    EXPECT_EQ(T.StringValue(), "WL");
    // An empty text is stored as NULL, which ReadExprField of the memory source relies on.
    T.SetString("");
    EXPECT_TRUE(T.FIsNull);
}

TEST(ExprTokenTest, CopiesAndArguments) {
    TLarderExprParser Parser;
    TLarderExprTokenPtr Tree = Parser.ParseFilter("Qty BETWEEN 1 AND Limit + 2");
    const TLarderExprTokenPtr Clone = Tree->Clone();
    EXPECT_EQ(test::TreeText(Clone.get()), test::TreeText(Tree.get()));
    // The clone has its own nodes, and the parent links below lead back into the clone, not into
    // Tree.
    EXPECT_NE(Clone->GetArgumentExpToken(2), Tree->GetArgumentExpToken(2));
    EXPECT_EQ(Clone->GetArgumentExpToken(2)->FUpperExpToken, Clone.get());
    EXPECT_EQ(Clone->GetArgumentExpToken(2)->FLeftExpToken->FUpperExpToken, Clone->GetArgumentExpToken(2));
    EXPECT_EQ(Clone->GetArgumentExpToken(3), nullptr);
    EXPECT_EQ(Clone->GetArgumentExpToken(-1), nullptr);

    // Copy shares the operands: the copy's list refers to the same nodes.
    TLarderExprToken Shallow;
    Shallow.Copy(*Tree);
    EXPECT_EQ(Shallow.GetArgumentExpToken(1), Tree->GetArgumentExpToken(1));
    // Shallow is destroyed before Tree, so its list is emptied first and the shared nodes stay
    // with Tree alone.
    Shallow.FArgumentExpTokens.clear();

    TLarderExprToken Value;
    Value.CopyValue(*Tree->GetArgumentExpToken(1));
    EXPECT_EQ(Value.FDataType, dtInteger);
    EXPECT_EQ(Value.ValueAs<int32_t>(), 1);
    // CopyValue takes the type and the bytes but not the kind of node, so the target is still
    // etNULL.
    EXPECT_EQ(Value.FTokenType, etNULL);

    auto Extra = std::make_unique<TLarderExprToken>();
    TLarderExprToken* Raw = Extra.release();
    // Index 5 lies past the three arguments of BETWEEN, so the list grows to 6 entries and the gap
    // is filled with null. The tree also sets the parent link of the new node.
    Tree->SetArgumentExpToken(5, Raw);
    EXPECT_EQ(Tree->ArgumentCount(), 6);
    EXPECT_EQ(Tree->GetArgumentExpToken(4), nullptr);
    EXPECT_EQ(Tree->GetArgumentExpToken(5), Raw);
    EXPECT_EQ(Raw->FUpperExpToken, Tree.get());
}

} // namespace
} // namespace larder
