// The filter optimizer: ratings and index choice, counts from the key
// statistics, demotion in AND chains, bitmaps from key ranges that read no
// record, and agreement: random filters on random tables select exactly the
// records that the filter's own rules select.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/errors/error_codes.h"
#include "engine/filters/expr_token.h"
#include "engine/types/field_types.h"
#include "larder/filters.h"
#include "tests/fixtures/cursor_fixture.h"
#include "tests/helpers/error_of.h"
#include "tests/helpers/expr_nodes.h"
#include "tests/helpers/long_tests.h"

namespace larder::test {
namespace {

using enum TLarderOptimizeLevel;

// A cursor whose filters can be told to read every record.
class TProbeCursor : public TLarderCursor {
public:
    using TLarderCursor::TLarderCursor;
    // The flag stays set until it is changed. Set it before AddFilter, because the agreement test
    // reads the rating straight after adding a filter and expects the flag to have shaped it. A
    // cursor used for further filters needs it set back to false.
    void NoFilterIndexes(bool Value) { FNoFilterIndexes = Value; }
    // A filter text parsed, verified and prepared as AddFilter does it.
    TLarderExprTokenPtr Prepared(const std::string& Text) {
        // PrepareFilterText hands over a raw tree, which the returned pointer owns from here on.
        // The tree is not attached to any filter until a caller releases it into AddFilter or
        // links it under another node.
        return TLarderExprTokenPtr(PrepareFilterText(Text.c_str(), false, false));
    }
    // Builds one filter's bitmap alone, without repositioning.
    void BuildBitmapOf(int32_t Handle) {
        // The filter must already have been added under this handle. It is activated and the
        // cursor's filter state and bit counts are refreshed before the bitmap is built, so the
        // tests can count the record fetches of the build itself. ActivateFilter would mix in the
        // fetches of repositioning.
        TLarderFilter& Filter = FindFilter(Handle);
        Filter.Activate();
        UpdateFiltersInEffect();
        SetFilterBitCounts();
        BuildFilterBitmap(Filter, false);
    }
};

// --- Building trees ---

// A constant: an integer, a text, or NULL.
struct TValue {
    // A default-made value is NULL, with Number 0 and an empty Text behind it. Both Of functions
    // clear the flag, so read Number or Text as a value only after checking Null.
    bool Null = true;
    int64_t Number = 0;
    std::string Text;
    static TValue Of(int64_t V) { return TValue{false, V, {}}; }
    static TValue Of(const std::string& V) { return TValue{false, 0, V}; }
};

// The constant takes its kind from the column it is compared with. dtInteger, dtSmallInt and
// dtWord all share the SetInteger branch, which the random tables' small values fit. Whole numbers
// are used for float columns too, so the int64_t to double conversion is exact.
TLarderExprTokenPtr ConstNode(const TValue& Value, uint8_t DataType) {
    auto Node = std::make_unique<TLarderExprToken>();
    Node->FTokenType = etCONST;
    Node->FTokenOperator = eoCONST;
    if (DataType == dtString) {
        Node->SetString(Value.Null ? std::string() : Value.Text);
    } else if (DataType == dtLargeInt) {
        Node->SetLargeInt(Value.Number);
    } else if (DataType == dtFloat) {
        Node->SetFloat(static_cast<double>(Value.Number));
    } else {
        Node->SetInteger(static_cast<int32_t>(Value.Number));
    }
    // A NULL constant still passes through the setter for its column's type, with an empty text or
    // the number 0, and is marked NULL last.
    if (Value.Null)
        Node->SetNull();
    return Node;
}

// Joins up to two operands under a node and gives back the node. Each child gets its pointer to
// the parent first, then leaves its unique_ptr and is held by the parent's raw child pointer. The
// parent pointer stays valid when Node is returned, since moving a unique_ptr does not move the
// token.
TLarderExprTokenPtr Link(TLarderExprTokenPtr Node, TLarderExprTokenPtr Left, TLarderExprTokenPtr Right) {
    if (Left) {
        Left->FUpperExpToken = Node.get();
        Node->FLeftExpToken = Left.release();
    }
    // A null side is skipped, which is how NOT is built: its operand goes on the left and the
    // right stays empty.
    if (Right) {
        Right->FUpperExpToken = Node.get();
        Node->FRightExpToken = Right.release();
    }
    return Node;
}

// Makes an operator token without operands. SetBoolean gives it a boolean value to start with, and
// the caller then adds children through Link or AddArgument.
TLarderExprTokenPtr OperatorNode(TLarderExprTokenType Type, TLarderExprOperator Operator) {
    auto Node = std::make_unique<TLarderExprToken>();
    Node->FTokenType = Type;
    Node->FTokenOperator = Operator;
    Node->SetBoolean(false);
    return Node;
}

// --- A condition, its tree and its own answer for a record ---

struct TRow {
    // The record's number in the table, counted from 1 in the order of appending. It is what gets
    // compared with the bits of a filter bitmap.
    int32_t Number = 0;
    std::vector<TValue> Values; // by column
};

// The name must match a field of RandomDesign, and the data type decides how values are stored,
// compared and written as constants.
struct TColumn {
    std::string Name;
    uint8_t DataType;
};

// The columns of the random tables, each leading an index of its own kind.
const std::vector<TColumn>& Columns() {
    static const std::vector<TColumn> Result{
        {"I", dtInteger},  // ascending
        {"S", dtSmallInt}, // descending
        {"L", dtLargeInt}, // ascending, with a second key field
        {"F", dtFloat},    // ascending
        {"T", dtString},   // case-sensitive
        {"U", dtString},   // case-insensitive, descending
        {"W", dtWord},     // ascending, no key statistics
        {"K", dtInteger},  // unique, one key field
    };
    return Result;
}

// One condition in separate forms: Holds is the model's own answer, Tree is what the engine runs,
// and Text describes it in failure messages. Holds must not call the engine, or both sides of the
// comparison could share the same mistake.
class TCondition {
public:
    virtual ~TCondition() = default;
    virtual bool Holds(const TRow& Row) const = 0;
    // Each call builds a new tree that the caller owns. The agreement tests serve one condition
    // several times, and each AddFilter takes a tree for itself.
    virtual TLarderExprTokenPtr Tree(TProbeCursor& Cursor) const = 0;
    // Whether the optimizer can serve it from an index on a table without a locale.
    virtual bool Indexable() const { return true; }
    // Whether it holds a part that reads no column (rated as served anyway).
    virtual bool HasConstantPart() const { return false; }
    virtual std::string Text() const = 0;
};

using TConditionPtr = std::unique_ptr<TCondition>;

std::string Upper(std::string Text) {
    // toupper is undefined for negative values other than EOF, so each char goes through unsigned
    // char first. The conversion works byte by byte and knows nothing of a table's locale.
    for (char& C : Text) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return Text;
}

// Quotes inside a text are not doubled. The random letters hold none, and the trees of comparisons
// and lists are built from nodes, not parsed from this text.
std::string ValueText(const TValue& V, uint8_t Type) {
    if (V.Null)
        return "NULL";
    return Type == dtString ? "'" + V.Text + "'" : std::to_string(V.Number);
}

// The comparison rules: NULL counts as equal to NULL; texts order with NULL
// as the empty text; other ordering with a NULL is false (true for <= and >=
// of two NULLs).
bool Compare(TLarderExprOperator Op, const TValue& A, const TValue& B, uint8_t Type, bool CaseInsensitive,
             int32_t Partial) {
    const bool String = Type == dtString;
    // NULL is settled here for = and <> on every type and for ordering on non-text types. Ordering
    // of texts goes past this block. So NULL < 5 is false on an integer column, while NULL < 'a'
    // is true on a text column, because "" sorts before "a".
    if (Op == eoEQ || Op == eoNE || !String) {
        if (A.Null || B.Null) {
            const bool Both = A.Null && B.Null;
            switch (Op) {
            case eoEQ:
            case eoLE:
            case eoGE: return Both;
            case eoNE: return !Both;
            default: return false;
            }
        }
    }
    int C = 0;
    if (String) {
        std::string X = A.Null ? std::string() : A.Text;
        std::string Y = B.Null ? std::string() : B.Text;
        if (CaseInsensitive) {
            X = Upper(X);
            Y = Upper(Y);
        }
        // Both sides are cut to the same length after any change of case. With Partial 1, 'Sab'
        // equals 'S'. A text shorter than Partial keeps its length, so 'a' against 'ab' with
        // Partial 2 still differs.
        if (Partial > 0) {
            X = X.substr(0, size_t(Partial));
            Y = Y.substr(0, size_t(Partial));
        }
        C = X.compare(Y);
    } else {
        // Floats are compared as whole numbers too, since the random tables store no fractions.
        C = A.Number < B.Number ? -1 : A.Number > B.Number ? 1 : 0;
    }
    switch (Op) {
    case eoEQ: return C == 0;
    case eoNE: return C != 0;
    case eoLT: return C < 0;
    case eoGT: return C > 0;
    case eoLE: return C <= 0;
    default: return C >= 0;
    }
}

const char* OperatorText(TLarderExprOperator Op) {
    switch (Op) {
    case eoEQ: return "=";
    case eoNE: return "<>";
    case eoLT: return "<";
    case eoGT: return ">";
    case eoLE: return "<=";
    default: return ">=";
    }
}

// A column against one constant. A partial length of 0 means the whole text is compared, and a
// positive one means that many leading characters.
class TComparison : public TCondition {
public:
    TComparison(size_t Column, TLarderExprOperator Op, TValue Value, bool CaseInsensitive = false, int32_t Partial = 0)
        : FColumn(Column),
          FOp(Op),
          FValue(std::move(Value)),
          FCaseInsensitive(CaseInsensitive),
          FPartial(Partial) {}
    bool Holds(const TRow& Row) const override {
        return Compare(FOp, Row.Values[FColumn], FValue, Columns()[FColumn].DataType, FCaseInsensitive, FPartial);
    }
    TLarderExprTokenPtr Tree(TProbeCursor& Cursor) const override {
        const TColumn& Column = Columns()[FColumn];
        // Case-insensitive and partial comparisons need an etCOMPARE node, which carries the two
        // settings. A plain comparison is an etBINARY node with the settings left at false and 0.
        const bool Compare = FCaseInsensitive || FPartial > 0;
        TLarderExprTokenPtr Node = OperatorNode(Compare ? etCOMPARE : etBINARY, FOp);
        Node->FCaseInsensitive = FCaseInsensitive;
        Node->FPartialLength = FPartial;
        return Link(std::move(Node), FieldNode(Cursor, Column.Name), ConstNode(FValue, Column.DataType));
    }
    std::string Text() const override {
        const TColumn& Column = Columns()[FColumn];
        std::string Value = ValueText(FValue, Column.DataType);
        // A partial comparison is shown in the filter language's form with a trailing star, such
        // as T = 'ab*'. The tree does not come from this text: it holds the constant without the
        // star and the length in FPartialLength.
        if (FPartial > 0)
            Value = "'" + FValue.Text.substr(0, size_t(FPartial)) + "*'";
        return (FCaseInsensitive ? "UPPER(" + Column.Name + ")" : Column.Name) + " " + OperatorText(FOp) + " " + Value;
    }

private:
    size_t FColumn;
    TLarderExprOperator FOp;
    TValue FValue;
    bool FCaseInsensitive;
    int32_t FPartial;
};

// IN, NOT IN, BETWEEN and NOT BETWEEN.
class TListCondition : public TCondition {
public:
    // For IN and NOT IN the values are the list. For BETWEEN and NOT BETWEEN there must be exactly
    // two, low first, because Holds reads FValues[0] and FValues[1] without a check.
    TListCondition(size_t Column, TLarderExprOperator Op, std::vector<TValue> Values)
        : FColumn(Column),
          FOp(Op),
          FValues(std::move(Values)) {}
    bool Holds(const TRow& Row) const override {
        const uint8_t Type = Columns()[FColumn].DataType;
        const TValue& V = Row.Values[FColumn];
        bool Result = false;
        if (FOp == eoIN || FOp == eoNOTIN) {
            // A NULL in the list matches a NULL in the record, as = does here. NOT IN is the plain
            // opposite, so a NULL record passes NOT IN (1, 2).
            for (const TValue& Value : FValues) Result = Result || Compare(eoEQ, V, Value, Type, false, 0);
            return FOp == eoIN ? Result : !Result;
        }
        // Bounds follow the NULL rules of Compare. A NULL integer fails BETWEEN NULL AND 5, since
        // NULL <= 5 is false. A NULL text passes BETWEEN NULL AND 'b', since it orders as "" on
        // both sides. A low bound above the high one selects nothing.
        Result = Compare(eoGE, V, FValues[0], Type, false, 0) && Compare(eoLE, V, FValues[1], Type, false, 0);
        return FOp == eoBETWEEN ? Result : !Result;
    }
    TLarderExprTokenPtr Tree(TProbeCursor& Cursor) const override {
        const TColumn& Column = Columns()[FColumn];
        TLarderExprTokenPtr Node = OperatorNode(etEXTBINARY, FOp);
        // The field must be the first argument, followed by the values in their order, so that for
        // BETWEEN the low bound comes before the high one.
        Node->AddArgument(FieldNode(Cursor, Column.Name));
        for (const TValue& Value : FValues) Node->AddArgument(ConstNode(Value, Column.DataType));
        // The parent pointers are set here by hand, as Link does for nodes with a left and a right
        // child.
        for (TLarderExprToken* Argument : Node->FArgumentExpTokens) Argument->FUpperExpToken = Node.get();
        return Node;
    }
    std::string Text() const override {
        const TColumn& Column = Columns()[FColumn];
        const bool In = FOp == eoIN || FOp == eoNOTIN;
        std::string Result =
            Column.Name + (FOp == eoNOTIN || FOp == eoNOTBETWEEN ? " NOT" : "") + (In ? " IN (" : " BETWEEN ");
        for (size_t I = 0; I < FValues.size(); ++I)
            Result += (I == 0 ? "" : In ? ", " : " AND ") + ValueText(FValues[I], Column.DataType);
        return Result + (In ? ")" : "");
    }

private:
    size_t FColumn;
    TLarderExprOperator FOp;
    std::vector<TValue> FValues;
};

// LIKE with "%" for any run, "_" for any one character and an escape that
// makes the next character literal.
bool LikeMatch(std::string_view Value, std::string_view Pattern, char Escape) {
    if (Pattern.empty())
        return Value.empty();
    const char P = Pattern.front();
    // This test comes before the wildcards, so with '!' as escape the pattern "!%" asks for a real
    // percent sign. An escape that is the last character of the pattern has nothing to protect and
    // is matched as itself.
    if (Escape != 0 && P == Escape && Pattern.size() > 1)
        return !Value.empty() && Value.front() == Pattern[1] && LikeMatch(Value.substr(1), Pattern.substr(2), Escape);
    if (P == '%') {
        // Tries every length for the run, from nothing to the whole rest. For "ab" against "a%",
        // the "a" is matched first. Then skipping 0 leaves "b" against an empty pattern and fails,
        // and skipping 1 leaves two empty texts and succeeds.
        for (size_t Skip = 0; Skip <= Value.size(); ++Skip)
            if (LikeMatch(Value.substr(Skip), Pattern.substr(1), Escape))
                return true;
        return false;
    }
    if (Value.empty())
        return false;
    return (P == '_' || P == Value.front()) && LikeMatch(Value.substr(1), Pattern.substr(1), Escape);
}

// The text before a run of trailing "%" when nothing else is a wildcard.
std::optional<std::string> LikePrefixOf(const std::string& Pattern, char Escape) {
    // Gives a result when the pattern is literal text followed by one or more "%". "ab%%" gives
    // "ab", "a!%%" with escape '!' gives "a%", and "%" gives an empty prefix. "a%b", "a_%" and a
    // plain "ab" with no "%" give nullopt.
    std::string Prefix;
    for (size_t I = 0; I < Pattern.size(); ++I) {
        if (Escape != 0 && Pattern[I] == Escape && I + 1 < Pattern.size())
            Prefix += Pattern[++I];
        else if (Pattern[I] == '%')
            return Pattern.find_first_not_of('%', I) == std::string::npos ? std::optional(Prefix) : std::nullopt;
        else if (Pattern[I] == '_')
            return std::nullopt;
        else
            Prefix += Pattern[I];
    }
    return std::nullopt;
}

// [NOT] LIKE on a text column; on the case-insensitive column as
// UPPER(U) LIKE UPPER(pattern), so its index may serve a prefix.
class TLikeCondition : public TCondition {
public:
    TLikeCondition(size_t Column, bool Not, std::string Pattern, char Escape)
        : FColumn(Column),
          FNot(Not),
          FPattern(std::move(Pattern)),
          FEscape(Escape) {}
    bool Holds(const TRow& Row) const override {
        // A pattern of "%" only holds for every record, NULL or not.
        const std::optional<std::string> Prefix = LikePrefixOf(FPattern, FEscape);
        // This must come before the NULL check. LIKE '%' holds for a NULL column as well, and NOT
        // LIKE '%' holds for no record at all.
        if (Prefix && Prefix->empty())
            return !FNot;
        const TValue& V = Row.Values[FColumn];
        // With any other pattern a NULL does not match, so LIKE is false and NOT LIKE is true.
        if (V.Null)
            return FNot;
        // Value and pattern are both raised to upper case for column U. The escape is passed
        // unchanged, which works because the random patterns use '!', a character without case.
        const bool Match =
            Upper_() ? LikeMatch(Upper(V.Text), Upper(FPattern), FEscape) : LikeMatch(V.Text, FPattern, FEscape);
        return Match != FNot;
    }
    // Unlike the other conditions, this one goes through the parser, so Text must be valid filter
    // text here. The pattern letters contain no quote that would need doubling.
    TLarderExprTokenPtr Tree(TProbeCursor& Cursor) const override { return Cursor.Prepared(Text()); }
    // A bare "%" counts too, because its prefix exists although it is empty. A pattern without a
    // trailing "%" is expected to be read from the records, even if it has no wildcard.
    bool Indexable() const override { return LikePrefixOf(FPattern, FEscape).has_value(); }
    bool HasConstantPart() const override {
        const std::optional<std::string> Prefix = LikePrefixOf(FPattern, FEscape);
        // With an empty prefix the answer does not depend on the column. The optimizer then rates
        // the condition as served even when indexes are switched off.
        return Prefix && Prefix->empty();
    }
    std::string Text() const override {
        const std::string& Name = Columns()[FColumn].Name;
        std::string Result = Upper_() ? "UPPER(" + Name + ")" : Name;
        Result += FNot ? " NOT LIKE " : " LIKE ";
        // The pattern and the escape are both wrapped in UPPER, in the same way as the column.
        Result += Upper_() ? "UPPER('" + FPattern + "')" : "'" + FPattern + "'";
        if (FEscape != 0)
            Result +=
                Upper_() ? std::string(" ESCAPE UPPER('") + FEscape + "')" : std::string(" ESCAPE '") + FEscape + "'";
        return Result;
    }

private:
    bool Upper_() const { return Columns()[FColumn].Name == "U"; }
    size_t FColumn;
    bool FNot;
    std::string FPattern;
    char FEscape;
};

// AND, OR or NOT over other conditions, which it owns. FRight is null for NOT and must be given
// for the other two, since Holds, Tree and Text use it unchecked there.
class TLogical : public TCondition {
public:
    TLogical(TLarderExprOperator Op, TConditionPtr Left, TConditionPtr Right = nullptr)
        : FOp(Op),
          FLeft(std::move(Left)),
          FRight(std::move(Right)) {}
    bool Holds(const TRow& Row) const override {
        switch (FOp) {
        case eoAND: return FLeft->Holds(Row) && FRight->Holds(Row);
        case eoOR: return FLeft->Holds(Row) || FRight->Holds(Row);
        default: return !FLeft->Holds(Row);
        }
    }
    TLarderExprTokenPtr Tree(TProbeCursor& Cursor) const override {
        if (FOp == eoNOT)
            return Link(OperatorNode(etUNARY, eoNOT), FLeft->Tree(Cursor), nullptr);
        return Link(OperatorNode(etBINARY, FOp), FLeft->Tree(Cursor), FRight->Tree(Cursor));
    }
    bool HasConstantPart() const override { return FLeft->HasConstantPart() || (FRight && FRight->HasConstantPart()); }
    bool Indexable() const override {
        if (FOp == eoNOT)
            return FLeft->Indexable();
        // One served side is enough for AND, because the other side can be read on the records
        // that are left. OR needs both sides: a side without an index may hold for any record, so
        // all would have to be read anyway.
        return FOp == eoAND ? FLeft->Indexable() || FRight->Indexable() : FLeft->Indexable() && FRight->Indexable();
    }
    std::string Text() const override {
        if (FOp == eoNOT)
            return "NOT (" + FLeft->Text() + ")";
        // The brackets keep the grouping of the tree, so that nested AND and OR read unambiguously
        // in a failure message.
        return "(" + FLeft->Text() + (FOp == eoAND ? " AND " : " OR ") + FRight->Text() + ")";
    }

private:
    TLarderExprOperator FOp;
    TConditionPtr FLeft;
    TConditionPtr FRight;
};

// --- Random tables and filters ---

TLarderTableDesign RandomDesign(int32_t LocaleID) {
    TLarderTableDesign Design;
    Design.LocaleID = LocaleID;
    Design.Fields.push_back(MakeFieldDesign("I", dtInteger));
    Design.Fields.push_back(MakeFieldDesign("S", dtSmallInt));
    Design.Fields.push_back(MakeFieldDesign("L", dtLargeInt));
    Design.Fields.push_back(MakeFieldDesign("F", dtFloat));
    Design.Fields.push_back(MakeFieldDesign("T", dtString, 0, 8));
    Design.Fields.push_back(MakeFieldDesign("U", dtString, 0, 8));
    Design.Fields.push_back(MakeFieldDesign("W", dtWord));
    Design.Fields.push_back(MakeFieldDesign("K", dtInteger));
    // Adds an index to Design, which it captures by reference. Descending applies to the first
    // field alone.
    auto Index = [&](const std::string& Name, std::vector<std::string> Fields, bool Descending = false,
                     bool CaseInsensitive = false, bool NoStatistics = false) {
        TLarderIndexDesign Design_;
        Design_.Name = Name;
        Design_.Fields = Fields;
        if (Descending)
            Design_.DescendingFields = {Fields[0]};
        Design_.CaseInsensitive = CaseInsensitive;
        Design_.NoKeyStatistics = NoStatistics;
        Design.Indexes.push_back(Design_);
    };
    Index("ByI", {"I"});
    Index("ByS", {"S"}, true);
    // The second key field makes a condition on L cover a range of keys that differ in T, where a
    // one-field index would have a single key value.
    Index("ByL", {"L", "T"});
    Index("ByF", {"F"});
    Index("ByT", {"T"});
    Index("ByU", {"U"}, true, true);
    Index("ByW", {"W"}, false, false, true);
    Index("ByK", {"K"});
    // Changes the index added last, so this line must stay directly after the one for ByK.
    Design.Indexes.back().Unique = true;
    // Small pages: trees of several levels.
    Design.IndexPageSize = 1024;
    return Design;
}

class TRandomTable {
public:
    // Fills a table and keeps the same rows in memory as the model. The generator that fills the
    // table also makes the conditions later, so one seed determines both.
    explicit TRandomTable(uint32_t Seed, int32_t LocaleID = 0) : FRandom(Seed) {
        Db.Create("Rand", RandomDesign(LocaleID));
        Cursor = std::make_unique<TProbeCursor>(Db.Database());
        TLarderCursorOptions Options;
        Options.TableName = "Rand";
        Cursor->SetOptions(Options);
        Cursor->OpenCursor();
        // Between 150 and 299 records.
        const int32_t Count = 150 + int32_t(FRandom() % 150);
        std::vector<std::vector<uint8_t>> Images;
        for (int32_t N = 1; N <= Count; ++N) {
            // N is both the model's number and the place in the load, so the rows must be appended
            // in this order to a new table for the two to agree.
            TRow Row;
            Row.Number = N;
            TRecordImage Image(*Cursor, TRecordImage::TBlank{});
            for (size_t C = 0; C < Columns().size(); ++C) {
                // K: distinct multiples of 3, for its unique index.
                TValue V = Columns()[C].Name == "K" ? TValue::Of(3 * N) : RandomValue(C, true);
                // Texts are stored as given: no trailing blanks, not empty.
                Row.Values.push_back(V);
                const TColumn& Column = Columns()[C];
                // The casts matter: each picks the value type that fits the field's width. A NULL
                // is set separately, without a value.
                if (V.Null)
                    Image.SetNull(Column.Name);
                else if (Column.DataType == dtString)
                    Image.Set(Column.Name, V.Text);
                else if (Column.DataType == dtInteger)
                    Image.SetValue(Column.Name, int32_t(V.Number));
                else if (Column.DataType == dtSmallInt)
                    Image.SetValue(Column.Name, int16_t(V.Number));
                else if (Column.DataType == dtWord)
                    Image.SetValue(Column.Name, uint16_t(V.Number));
                else if (Column.DataType == dtLargeInt)
                    Image.SetValue(Column.Name, int64_t(V.Number));
                else
                    Image.SetValue(Column.Name, double(V.Number));
            }
            // The bytes are copied out, because Image goes away at the end of each round while the
            // load happens after the loop.
            Images.emplace_back(Image.Data(), Image.Data() + Cursor->GetRecordSize());
            Rows.push_back(Row);
        }
        TTableLoader Loader(*Cursor);
        Loader.Append(Images);
        // Deleted slots among the live ones.
        for (int I = 0; I < 6; ++I) {
            // The victim is drawn from the rows still alive and removed from the model at once, so
            // no record is deleted twice. Erasing keeps the rest in ascending number order, which
            // Expected depends on.
            const size_t At = FRandom() % Rows.size();
            Loader.Delete(Rows[At].Number);
            Rows.erase(Rows.begin() + std::ptrdiff_t(At));
        }
    }
    // Closes the cursor while the database is still there.
    ~TRandomTable() { Cursor->CloseCursor(); }

    TValue RandomValue(size_t Column, bool Stored) {
        // About one value in eight is NULL. The number and order of draws here decide what a seed
        // produces, so any change to them also changes the tables and filters behind the fixed
        // seeds of the agreement test.
        if (FRandom() % 8 == 0)
            return TValue();
        const uint8_t Type = Columns()[Column].DataType;
        if (Type == dtString) {
            static const char Letters[] = {'a', 'b', 'A', 'B', 'S', 'm'};
            std::string Text;
            // Stored texts have 1 to 4 characters and constants 1 to 3. From so few letters,
            // constants often equal a stored text or its beginning. The length is never 0, which
            // keeps NULL and the empty text apart.
            const size_t Length = 1 + FRandom() % (Stored ? 4 : 3);
            for (size_t I = 0; I < Length; ++I) Text.push_back(Letters[FRandom() % 6]);
            // Now and then a stored wildcard character, for escaped patterns.
            if (Stored && FRandom() % 10 == 0)
                Text[FRandom() % Length] = FRandom() % 2 ? '%' : '_';
            return TValue::Of(Text);
        }
        // 21 different numbers for 150 or more records, so keys repeat and conditions select
        // groups of records.
        int64_t Low = -8, High = 12;
        if (Type == dtWord)
            Low = 0;
        if (Columns()[Column].Name == "K") {
            // Constants for K run from just below the smallest key to around the largest. Stored
            // keys are multiples of 3, so about two in three constants fall between keys and test
            // searches that hit none.
            Low = -3;
            High = 3 * int64_t(Rows.size()) + 3;
        }
        int64_t V = Low + int64_t(FRandom() % uint64_t(High - Low + 1));
        // No float zero: 0 and -0 are one value but two keys.
        if (Type == dtFloat && V == 0)
            V = 1;
        return TValue::Of(V);
    }

    // Depth limits the nesting: each AND, OR or NOT passes on one less, and at 0 a condition on a
    // column is made. Above 0, two draws in three give a logical node, of which one fifth are NOT,
    // two fifths AND and two fifths OR.
    TConditionPtr RandomCondition(int Depth) {
        if (Depth > 0 && FRandom() % 3 != 0) {
            const auto Kind = FRandom() % 5;
            if (Kind == 0)
                return std::make_unique<TLogical>(eoNOT, RandomCondition(Depth - 1));
            return std::make_unique<TLogical>(Kind < 3 ? eoAND : eoOR, RandomCondition(Depth - 1),
                                              RandomCondition(Depth - 1));
        }
        const size_t Column = FRandom() % Columns().size();
        const uint8_t Type = Columns()[Column].DataType;
        if (Type == dtString && FRandom() % 3 == 0)
            return RandomLike(Column);
        // Kinds 0 to 4 give a comparison, 5 and 6 a partial one on texts, up to 8 a list, and the
        // rest BETWEEN. Numeric columns have no partial form, so their kinds 5 and 6 become lists
        // as well.
        const auto Kind = FRandom() % 10;
        if (Kind < 5) {
            static const TLarderExprOperator Ops[] = {eoEQ, eoNE, eoGT, eoLT, eoGE, eoLE};
            TValue Value = RandomValue(Column, false);
            // The case-insensitive column has only a case-insensitive index.
            if (Columns()[Column].Name == "U")
                return std::make_unique<TComparison>(Column, FRandom() % 2 ? eoEQ : eoNE, Value, true);
            return std::make_unique<TComparison>(Column, Ops[FRandom() % 6], Value);
        }
        if (Kind < 7 && Type == dtString) {
            // A partial comparison: the first characters of the text.
            TValue Value = RandomValue(Column, false);
            // NULL has no first characters. The replacement keeps Partial at 1 or more, since 0
            // would turn this into a comparison of whole texts.
            if (Value.Null)
                Value = TValue::Of("S");
            const int32_t Partial = int32_t(Value.Text.size());
            return std::make_unique<TComparison>(Column, FRandom() % 2 ? eoEQ : eoNE, Value,
                                                 Columns()[Column].Name == "U", Partial);
        }
        if (Kind < 9 && Columns()[Column].Name != "U") {
            std::vector<TValue> Values;
            const size_t Count = 1 + FRandom() % 3;
            // The list may hold NULL and the same value twice, which the engine must treat as the
            // model does.
            for (size_t I = 0; I < Count; ++I) Values.push_back(RandomValue(Column, false));
            return std::make_unique<TListCondition>(Column, FRandom() % 2 ? eoIN : eoNOTIN, Values);
        }
        // Lists and ranges are not made for U, as they compare with case. A new condition at depth
        // 0 is drawn in their place, possibly on another column.
        if (Columns()[Column].Name == "U")
            return RandomCondition(0);
        // The bounds are not sorted, so empty ranges such as BETWEEN 9 AND 3 occur as well.
        TValue Low = RandomValue(Column, false), High = RandomValue(Column, false);
        const bool Not = FRandom() % 2 == 0;
        if (Not && (Low.Null || High.Null))
            return RandomCondition(0);
        return std::make_unique<TListCondition>(Column, Not ? eoNOTBETWEEN : eoBETWEEN, std::vector<TValue>{Low, High});
    }

    // Prefixes ("ab%"), other wildcards ("%x", "a_"), with and without an
    // escape that makes "%" and "_" literal.
    TConditionPtr RandomLike(size_t Column) {
        static const char Pieces[] = {'a', 'b', 'A', 'S', 'm', '%', '_'};
        const char Escape = FRandom() % 3 == 0 ? '!' : '\0';
        std::string Pattern;
        const size_t Length = FRandom() % 4;
        for (size_t I = 0; I < Length; ++I) {
            // The escape may stand before a letter as well as before a wildcard. A piece always
            // follows it, so a generated pattern never ends in a lone escape.
            if (Escape != 0 && FRandom() % 3 == 0)
                Pattern.push_back(Escape);
            // Half of the draws use just the first five pieces, the letters, so about one piece in
            // seven is a wildcard and many patterns keep a usable prefix.
            Pattern.push_back(Pieces[FRandom() % (FRandom() % 2 ? 5 : 7)]);
        }
        // Half of the patterns end in "%" or "%%". With a length of 0 this gives the pattern that
        // holds for every record.
        if (FRandom() % 2)
            Pattern += FRandom() % 4 ? "%" : "%%";
        if (Pattern.empty())
            Pattern = "_";
        return std::make_unique<TLikeCondition>(Column, FRandom() % 3 == 0, Pattern, Escape);
    }

    // The record numbers the cursor's view holds with the filter active.
    std::vector<int32_t> Served(const TCondition& Condition, bool Costs, TLarderOptimizeLevel* Level = nullptr) {
        // The tree is released into AddFilter, so this function no longer owns it. Costs is the
        // setting that allows conditions to be demoted.
        const int32_t Handle = Cursor->AddFilter(nullptr, nullptr, Condition.Tree(*Cursor).release(), true, nullptr,
                                                 false, Costs, false, false);
        // Read before the filter is activated, so this is the rating that adding the filter
        // produced.
        if (Level != nullptr)
            *Level = Cursor->FindFilter(Handle).OptimizeLevel();
        Cursor->ActivateFilter(Handle);
        std::vector<int32_t> Result;
        // NextBitSet moves N on to the next set bit and returns false after the last one. Record
        // numbers start at 1, so starting from 0 misses none.
        for (int32_t N = 0; Cursor->FilterBitmap().NextBitSet(N);) Result.push_back(N);
        EXPECT_EQ(Cursor->GetRecordCount(), int32_t(Result.size()));
        // Without this the next filter would work together with this one, and its result would be
        // too small.
        Cursor->DropFilter(Handle);
        return Result;
    }

    // The numbers come out in ascending order, as they do when the bitmap is walked, so the two
    // lists can be compared directly.
    std::vector<int32_t> Expected(const TCondition& Condition) const {
        std::vector<int32_t> Result;
        for (const TRow& Row : Rows)
            if (Condition.Holds(Row))
                Result.push_back(Row.Number);
        return Result;
    }

    // Declared before Cursor, so it is destroyed after it.
    TCursorDatabase Db;
    std::unique_ptr<TProbeCursor> Cursor;
    std::vector<TRow> Rows;

private:
    std::mt19937 FRandom;
};

TEST(CursorOptimizerAgreementTest, IndexesAndRecordByRecordSelectExactlyTheRecordsTheRulesSelect) {
    // Seeds that once showed a disagreement, then fresh ones. These two gave
    // LIKE '%' (true for every record) inside an OR or AND under an AND,
    // which took an empty bitmap for the records handed down.
    std::vector<uint32_t> Seeds{3388660920u, 1280609273u};
    // New seeds on each run widen the coverage over time. A failure names its seed, and adding
    // that to the list above repeats the case.
    const uint32_t BaseSeed = std::random_device{}();
    for (int T = 0; T < 3 * LongTestFactor(); ++T) Seeds.push_back(BaseSeed + uint32_t(T));
    for (const uint32_t Seed : Seeds) {
        SCOPED_TRACE("seed " + std::to_string(Seed));
        TRandomTable Table(Seed);
        // A generator of its own for the depth, so that choosing it takes no draw from the table's
        // generator. Depths run from 0 to 3.
        std::mt19937 Pick(Seed);
        for (int F = 0; F < 100; ++F) {
            const TConditionPtr Condition = Table.RandomCondition(int(Pick() % 4));
            const std::vector<int32_t> Expected = Table.Expected(*Condition);
            // Served by indexes as rated, with costs (conditions may be
            // demoted to reading the records others left), and read record
            // by record throughout.
            TLarderOptimizeLevel Level = olNone;
            ASSERT_EQ(Table.Served(*Condition, false, &Level), Expected) << Condition->Text() << " seed " << Seed;
            // Checks the rating as well as the result: a condition that lost its index would still
            // select the right records, only by reading them.
            ASSERT_EQ(Level != olNone, Condition->Indexable()) << Condition->Text();
            ASSERT_EQ(Table.Served(*Condition, true), Expected) << Condition->Text() << " with costs, seed " << Seed;
            // The flag has to be set before Served, which adds the filter and has it rated.
            Table.Cursor->NoFilterIndexes(true);
            ASSERT_EQ(Table.Served(*Condition, true, &Level), Expected)
                << Condition->Text() << " record by record, seed " << Seed;
            if (!Condition->HasConstantPart()) {
                ASSERT_EQ(Level, olNone) << Condition->Text();
            }
            Table.Cursor->NoFilterIndexes(false);
        }
    }
}

TEST(CursorOptimizerAgreementTest, UnderALocalesCollationIndexesAgreeWithRecordByRecord) {
    const uint32_t BaseSeed = std::random_device{}();
    for (int T = 0; T < LongTestFactor(); ++T) {
        const uint32_t Seed = BaseSeed + uint32_t(T);
        TRandomTable Table(Seed, 0x0409);
        std::mt19937 Pick(Seed);
        for (int F = 0; F < 100; ++F) {
            const TConditionPtr Condition = Table.RandomCondition(int(Pick() % 3));
            Table.Cursor->NoFilterIndexes(true);
            // The model compares bytes and cannot answer for a locale's order. Here the result of
            // reading each record stands in for it, so this test checks that both ways agree, not
            // that the collation itself is right.
            const std::vector<int32_t> Read = Table.Served(*Condition, true);
            Table.Cursor->NoFilterIndexes(false);
            ASSERT_EQ(Table.Served(*Condition, true), Read) << Condition->Text() << " seed " << Seed;
        }
    }
}

// --- Text filters on a table of codes ---

TLarderTableDesign CodesDesign(bool Indexed) {
    TLarderTableDesign Design;
    Design.Fields.push_back(MakeFieldDesign("CodeType", dtString, 0, 4));
    Design.Fields.push_back(MakeFieldDesign("Code", dtString, 0, 10));
    Design.Fields.push_back(MakeFieldDesign("Descr", dtString, 0, 20));
    Design.Fields.push_back(MakeFieldDesign("Qty", dtInteger));
    if (!Indexed)
        return Design;
    Design.HasPrimaryIndex = true;
    Design.PrimaryIndex.Fields = {"CodeType", "Code"};
    auto Index = [&](const std::string& Name, std::vector<std::string> Fields, bool CaseInsensitive = false) {
        TLarderIndexDesign Index_;
        Index_.Name = Name;
        Index_.Fields = Fields;
        Index_.CaseInsensitive = CaseInsensitive;
        Design.Indexes.push_back(Index_);
    };
    // The order of these calls sets the index positions after the primary index at 0, and tests
    // rely on it. ByQtyWide comes before ByQty so that the smaller key has to win against a lower
    // position. ByCode1 and ByCode2 are alike so that the position decides.
    Index("ByQtyWide", {"Qty", "Descr"});
    Index("ByQty", {"Qty"});
    Index("ByCode1", {"Code"});
    Index("ByCode2", {"Code"});
    Index("ByDescr", {"Descr"}, true);
    Design.IndexPageSize = 1024;
    return Design;
}

class CursorTextFilterTest : public ::testing::Test {
protected:
    // Every value follows from the record number N, so expected counts can be worked out. With
    // 1000 records, each CodeType has 250, each Descr 200 and each Qty 10. Codes rise with N, so
    // the order by Code is the order of the records.
    void Open(bool Indexed, int32_t Count = 1000) {
        Db.Create("Codes", CodesDesign(Indexed));
        Cursor = std::make_unique<TProbeCursor>(Db.Database());
        TLarderCursorOptions Options;
        Options.TableName = "Codes";
        Cursor->SetOptions(Options);
        Cursor->OpenCursor();
        static const char* Types[] = {"WL", "XX", "YY", "ZZ"};
        static const char* Words[] = {"apple", "Apple", "pear", "PLUM", "fig"};
        std::vector<std::vector<uint8_t>> Images;
        for (int32_t N = 1; N <= Count; ++N) {
            TRecordImage Image(*Cursor, TRecordImage::TBlank{});
            Image.Set("CodeType", Types[N % 4]).Set("Code", "C" + std::to_string(100000 + N));
            Image.Set("Descr", Words[N % 5]).SetValue("Qty", int32_t(N % 100));
            Images.emplace_back(Image.Data(), Image.Data() + Cursor->GetRecordSize());
        }
        TTableLoader(*Cursor).Append(Images);
    }
    void TearDown() override {
        // The cursor is still null if a test ends before Open has made it.
        if (Cursor)
            Cursor->CloseCursor();
    }
    uint64_t RecordFetches() const {
        const TLarderDataFile& Data = Cursor->TableManager().DataFile();
        // Hits and misses together count each request for a record, whether it was cached or not.
        // The tests compare two readings, so a warm cache cannot hide a read.
        return uint64_t(Data.CacheHits()) + Data.CacheMisses();
    }

    TCursorDatabase Db;
    std::unique_ptr<TProbeCursor> Cursor;
};

TEST_F(CursorTextFilterTest, ConditionsAreRatedOnTheSmallestServingIndex) {
    Open(true, 200);
    struct TCase {
        const char* Text;
        bool CaseInsensitive;
        TLarderOptimizeLevel Level;
        const char* Index;
    };
    // An empty Index means that no name is checked, either because the condition has no single
    // index of its own or because the primary index serves it.
    const TCase Cases[] = {
        {"CodeType = 'WL'", false, olFull, ""},
        {"Qty > 5", false, olFull, "ByQty"},            // the smaller key of two
        {"Code = 'C100007'", false, olFull, "ByCode1"}, // equal keys: the lower position
        {"Descr = 'pear'", false, olNone, ""},          // only a case-insensitive index
        {"Descr = 'pear'", true, olFull, "ByDescr"},
        {"Qty IN (1, 2, 3)", false, olFull, "ByQty"},
        {"Qty BETWEEN 3 AND 9", false, olFull, "ByQty"},
        {"Code = 'C10001*'", false, olFull, "ByCode1"},
        {"Code <> 'C10001*'", false, olPartial, "ByCode1"},
        {"NOT (Qty = 5)", false, olPartial, ""},
        {"Qty + 1 > 5", false, olNone, ""},
        {"Qty = 5 OR Qty + 1 > 5", false, olNone, ""},
        {"Qty = 5 OR Code = 'C100007'", false, olFull, ""},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        const int32_t Handle =
            Cursor->AddFilter(nullptr, Case.Text, nullptr, true, nullptr, false, true, Case.CaseInsensitive, false);
        EXPECT_EQ(Cursor->FindFilter(Handle).OptimizeLevel(), Case.Level);
        const std::vector<TLarderFilterPlanStep> Steps = ExplainFilter(*Cursor, Handle);
        ASSERT_FALSE(Steps.empty());
        // The first step of the plan stands for the root of the filter, so its level must be the
        // level of the whole filter.
        EXPECT_EQ(Steps[0].Level, Case.Level);
        if (*Case.Index != '\0') {
            EXPECT_EQ(Steps[0].IndexName, Case.Index);
            EXPECT_FALSE(Steps[0].KeyRanges.empty());
        }
        Cursor->DropFilter(Handle);
    }
}

TEST_F(CursorTextFilterTest, IndexedConditionsReadNoRecordToBuildTheirBitmap) {
    Open(true);
    Cursor->SetIndexPos(NoIndexPos);
    const int32_t Handle =
        Cursor->AddFilter(nullptr, "CodeType = 'WL'", nullptr, true, nullptr, false, true, false, false);
    ASSERT_EQ(Cursor->FindFilter(Handle).OptimizeLevel(), olFull);
    const uint64_t Before = RecordFetches();
    // Built directly, because activating the filter through the cursor would also reposition it
    // and could fetch records that the bitmap did not need.
    Cursor->BuildBitmapOf(Handle);
    EXPECT_EQ(RecordFetches(), Before);
    const TLarderSparseBitmap& Bitmap = Cursor->FindFilter(Handle).Bitmap();
    EXPECT_EQ(Bitmap.TotalBitsSet(), 250);
    for (int32_t N = 0; Bitmap.NextBitSet(N);) ASSERT_EQ(N % 4, 0) << N; // WL: every fourth record
}

TEST_F(CursorTextFilterTest, WithoutAnIndexEveryRecordIsReadOnce) {
    Open(false);
    const int32_t Handle =
        Cursor->AddFilter(nullptr, "CodeType = 'WL'", nullptr, true, nullptr, false, true, false, false);
    ASSERT_EQ(Cursor->FindFilter(Handle).OptimizeLevel(), olNone);
    const uint64_t Before = RecordFetches();
    Cursor->BuildBitmapOf(Handle);
    // One request for each of the 1000 records: none is skipped and none is read twice.
    EXPECT_EQ(RecordFetches() - Before, 1000u);
    EXPECT_EQ(Cursor->FindFilter(Handle).Bitmap().TotalBitsSet(), 250);
}

TEST_F(CursorTextFilterTest, ACostlyConditionOnTheFewRecordsLeftIsDemoted) {
    Open(true);
    // Qty = 5 leaves 10 records; Code >= 'C' holds for all 1000 by its index.
    const int32_t Handle = AddTextFilter(*Cursor, "Code >= 'C' AND Qty = 5");
    const std::vector<TLarderFilterPlanStep> Steps = ExplainFilter(*Cursor, Handle);
    ASSERT_EQ(Steps.size(), 3u);
    // The AND is partial because one of its sides is now read from the records.
    EXPECT_EQ(Steps[0].Level, olPartial);
    // Rewritten: the cheap condition first, the demoted one read on its records.
    EXPECT_EQ(Steps[1].Node, "Qty = 5");
    EXPECT_EQ(Steps[1].Level, olFull);
    EXPECT_EQ(Steps[1].Count, 10);
    EXPECT_EQ(Steps[2].Level, olNone);
    EXPECT_EQ(Steps[2].Count, 10);
    EXPECT_EQ(FilteredRecordCount(*Cursor), 10);
}

TEST_F(CursorTextFilterTest, ExplainedConstantsReadBackAsFilterText) {
    Open(true, 20);
    const int32_t Handle = AddTextFilter(*Cursor, "Descr = 'O''Neil'");
    const std::vector<TLarderFilterPlanStep> Steps = ExplainFilter(*Cursor, Handle);
    ASSERT_FALSE(Steps.empty());
    // The quote inside the constant must come out doubled again. Printed as a single quote it
    // would end the text early, and the filter added below would fail to parse.
    EXPECT_EQ(Steps[0].Node, "Descr = 'O''Neil'");
    Cursor->DropFilter(Handle);
    EXPECT_NO_THROW(Cursor->DropFilter(AddTextFilter(*Cursor, Steps[0].Node)));
}

TEST_F(CursorTextFilterTest, APartThatReadsNoColumnKeepsTheRecordsHandedToIt) {
    Open(true, 200);
    // Qty = 5 holds for records 5 and 105; LIKE '%' and = '*' hold for all.
    const struct {
        const char* Text;
        int32_t Count;
    } Cases[] = {
        {"Qty = 5 AND (Code LIKE '%' OR Qty = 7)", 2},
        {"Qty = 5 AND (Descr = '*' AND Qty >= 0)", 2},
        {"Qty = 5 AND (Code NOT LIKE '%' OR Qty = 7)", 0},
        {"Qty = 5 AND (Code LIKE '%' OR Qty = 7) AND Code = 'C100105'", 1},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        // Without costs: nothing is demoted, the OR is served as rated.
        const int32_t Handle =
            Cursor->AddFilter(nullptr, Case.Text, nullptr, true, nullptr, false, false, false, false);
        Cursor->ActivateFilter(Handle);
        EXPECT_EQ(FilteredRecordCount(*Cursor), Case.Count);
        Cursor->DropFilter(Handle);
    }
}

TEST_F(CursorTextFilterTest, FailedTextFiltersLeaveNoFilterBehind) {
    Open(true, 20);
    // Returns the error text so that each check can look for a part of it. If nothing is thrown,
    // "no error" comes back and those searches fail.
    const auto Message = [&](const char* Text) {
        try {
            AddTextFilter(*Cursor, Text);
        } catch (const ELarderEngineError& E) {
            EXPECT_EQ(E.ErrorCode, errFilterError);
            return std::string(E.what());
        }
        return std::string("no error");
    };
    EXPECT_NE(Message("Colour = 'red'").find("Filter error for the table 'Codes'"), std::string::npos);
    EXPECT_NE(Message("Qty + 1").find("filter expression must be a boolean expression at line 0, column 0"),
              std::string::npos);
    EXPECT_NE(Message("Qty = ").find("Filter error for the table 'Codes'"), std::string::npos);
    // The failed attempts must leave the cursor as it was: no filter registered, none in effect,
    // and all 20 records in view.
    EXPECT_EQ(Cursor->FilterCount(), 0);
    EXPECT_FALSE(Cursor->FiltersInEffect());
    EXPECT_EQ(Cursor->GetRecordCount(), 20);
    EXPECT_EQ(ErrorOf([&] { Cursor->ActivateFilter(1); }), errInvalidFilterHandle);
}

TEST_F(CursorTextFilterTest, LocateWithoutAnIndexComparesAsFiltersDo) {
    Open(true, 40);
    const uint16_t Descr = Cursor->GetFieldDefinitionByName("Descr")->FieldNum;
    TRecordImage Wanted(*Cursor, TRecordImage::TBlank{});
    Wanted.Set("Descr", "PEAR");
    std::vector<uint8_t> Found(Cursor->GetRecordSize());
    // No index on Descr for a case-sensitive search: case counts.
    EXPECT_FALSE(Cursor->Locate(1, &Descr, Wanted.Data(), false, 0, Found.data()));
    EXPECT_EQ(Cursor->FilterCount(), 0);
    Cursor->SetIndexPos(3); // ByCode1
    Wanted.Set("Descr", "plu");
    // The 3 compares just the first three characters. "plu" still fails against "PLUM" because of
    // case, while "PLU" below succeeds.
    EXPECT_FALSE(Cursor->Locate(1, &Descr, Wanted.Data(), false, 3, Found.data()));
    Wanted.Set("Descr", "PLU");
    ASSERT_TRUE(Cursor->Locate(1, &Descr, Wanted.Data(), false, 3, Found.data()));
    TRecordImage Record(*Cursor, TRecordImage::TBlank{});
    std::memcpy(Record.Data(), Found.data(), Found.size());
    // The first match in the active order.
    EXPECT_EQ(Record.Text("Code"), "C100003");
    // The search must not leave a filter of its own behind on the cursor.
    EXPECT_EQ(Cursor->FilterCount(), 0);
}

} // namespace
} // namespace larder::test
