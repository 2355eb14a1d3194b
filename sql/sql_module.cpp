// The "larder" virtual-table module.
#include "sql/sql_module.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>

#include "larder/cursor.h"
#include "larder/database.h"
#include "larder/engine.h"
#include "larder/errors.h"
#include "larder/filters.h"
#include "larder/platform.h"
#include "larder/records.h"
#include "larder/session.h"
#include "larder/text.h"
#include "sql/sql_values.h"

namespace larder::sql {

namespace {

constexpr const char* SessionDatabaseName = "LarderSql";

// The plan xBestIndex hands xFilter in idxNum: the index slot in the low
// byte (or a kind below), the count of equality constraints, and which
// bounds on the next key field follow them.
constexpr int PlanPhysical = 0x100; // every record in the data file's order
constexpr int PlanRowid = 0x200;    // one record by its number
constexpr int PlanEqualShift = 10;
constexpr int PlanEqualMask = 0xFF;
constexpr int PlanLow = 1 << 20;
constexpr int PlanHigh = 1 << 21;
constexpr int PlanDescending = 1 << 22;

// One index as the planner sees it.
struct TSqlIndex {
    uint8_t Pos = 0;
    std::string Name; // UTF-8
    bool Unique = false;
    // Every key field is a column: equality on all of them names one key.
    bool WholeKey = false;
    // Columns of the key fields while they are columns.
    std::vector<int> Columns;
    // How many leading key fields equality may use, and ranges and order.
    std::size_t EqualFields = 0;
    std::size_t OrderedFields = 0;
};

std::string Dequote(std::string Text) {
    while (!Text.empty() && Text.front() == ' ') Text.erase(Text.begin());
    while (!Text.empty() && Text.back() == ' ') Text.pop_back();
    if (Text.size() >= 2 && (Text.front() == '\'' || Text.front() == '"') && Text.back() == Text.front()) {
        const char Quote = Text.front();
        std::string Result;
        for (std::size_t I = 1; I + 1 < Text.size(); ++I) {
            Result.push_back(Text[I]);
            if (Text[I] == Quote && Text[I + 1] == Quote)
                ++I;
        }
        return Result;
    }
    return Text;
}

// The engine's message in UTF-8.
std::string MessageOf(const std::exception& E) { return larder::os::CodePageToUTF8(E.what()); }

// The module's own session on a directory.
std::unique_ptr<TLarderDirectorySession> OpenDirectory(const std::string& Directory,
                                                       const std::optional<std::string>& Password) {
    return std::make_unique<TLarderDirectorySession>(SessionDatabaseName, Directory, Password.value_or(""));
}

std::optional<std::string> ReadPasswordFile(const std::string& FileName) {
    std::ifstream In(FileName);
    if (!In)
        throw std::runtime_error("the password file '" + FileName + "' cannot be read");
    std::string Line;
    std::getline(In, Line);
    if (!Line.empty() && Line.back() == '\r')
        Line.pop_back();
    std::string CodePage;
    if (!larder::os::UTF8ToCodePage(Line, CodePage))
        throw std::runtime_error("the password holds a character the code page cannot hold");
    return CodePage;
}

struct TSqlTable;

// Records that carry the values of a key search or the bounds of a range.
struct TSearchRecords {
    std::vector<uint8_t> Begin, End;
    explicit TSearchRecords(const TLarderCursor& Cursor)
        : Begin(Cursor.GetRecordSize(), 0),
          End(Cursor.GetRecordSize(), 0) {}
};

// Drops the cursor's range; a cursor without one is left as it is, since
// dropping a range repositions the cursor under the read protocol.
void ClearRange(TLarderCursor& Cursor) {
    if (Cursor.RangeInEffect())
        Cursor.ResetRange();
}

// One scan: its own engine cursor and a copy of the current record.
struct TSqlScan : sqlite3_vtab_cursor {
    explicit TSqlScan(std::unique_ptr<TLarderCursor> Open)
        : Cursor(std::move(Open)),
          Record(Cursor->GetRecordSize(), 0),
          Search(*Cursor) {}
    std::unique_ptr<TLarderCursor> Cursor;
    std::vector<uint8_t> Record;
    TSearchRecords Search;
    bool AtEnd = true;
    bool Backward = false;
    bool SingleRow = false;
    int64_t Rowid = 0;
    int32_t Filter = 0; // the engine filter of the running scan (0: none)
    // The row SQLite reads: Record, or a record of Block.
    uint8_t* Current = nullptr;
    // Records read in one go under the read protocol, served one by one. A
    // scan reads one record first and twice as many each time after, so a
    // LIMIT or an early end of a join reads little ahead.
    std::vector<uint8_t> Block;
    int32_t BlockSize = 0, BlockCount = 0, BlockNext = 0;
    bool Exhausted = false;

    // Serves Record alone, as the record with this number.
    void SetSingleRow(int64_t Number) {
        AtEnd = false;
        SingleRow = true;
        Rowid = Number;
        Current = Record.data();
    }
    // Starts serving the scan's records from the cursor's position.
    void StartBlocks() {
        BlockSize = BlockCount = BlockNext = 0;
        Exhausted = false;
    }

    void DropFilter() {
        if (Filter != 0) {
            const int32_t Handle = Filter;
            Filter = 0;
            Cursor->DropFilter(Handle);
        }
    }
};

struct TSqlTable : sqlite3_vtab {
    std::string TableName; // code page
    bool ReadOnly = false;
    std::unique_ptr<TLarderDirectorySession> Session;
    // Open for the definitions, the statistics and the changes.
    std::unique_ptr<TLarderCursor> Main;
    std::unique_ptr<TSearchRecords> MainSearch;
    std::vector<const TLarderFieldDefinition*> Fields;
    std::vector<TSqlIndex> Indexes;
    bool Bytewise = false; // texts in keys compare as their bytes
    // Finished scans, kept for the next: opening a cursor reads headers.
    std::vector<std::unique_ptr<TSqlScan>> Idle;

    std::unique_ptr<TLarderCursor> OpenCursor() {
        auto Cursor = std::make_unique<TLarderCursor>(Session->Database());
        TLarderCursorOptions Options;
        Options.TableName = TableName;
        Options.ReadOnly = ReadOnly;
        Cursor->SetOptions(Options);
        Cursor->OpenCursor();
        return Cursor;
    }

    void SetError(const std::string& Message) {
        sqlite3_free(zErrMsg);
        zErrMsg = sqlite3_mprintf("%s", Message.c_str());
    }
};

// What an engine error means to SQLite.
int ResultCodeOf(const std::exception& E) {
    if (const auto* Engine = dynamic_cast<const ELarderEngineError*>(&E)) {
        switch (Engine->ErrorCode) {
        case errDuplicateKey:
        case errMinValue:
        case errMaxValue:
        case errRequiredValue: return SQLITE_CONSTRAINT;
        case errLockRecord:
        case errLockTable:
        case errWriteLockTable:
        case errReadLockTable: return SQLITE_BUSY;
        default: return SQLITE_ERROR;
        }
    }
    if (dynamic_cast<const ESqlValueError*>(&E) != nullptr)
        return SQLITE_MISMATCH;
    return SQLITE_ERROR;
}

// Runs Body, turning an exception into an SQLite error of the table.
template <class F>
int Guarded(sqlite3_vtab* Table, F&& Body) {
    try {
        return Body();
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    } catch (const std::exception& E) {
        static_cast<TSqlTable*>(Table)->SetError(MessageOf(E));
        return ResultCodeOf(E);
    }
}

bool IsTextField(const TLarderFieldDefinition& F) { return F.DataType == dtString; }

// Fields whose key order is the order SQLite gives their values, and whose
// equality SQLite shares: numbers, booleans, dates and times, and texts.
bool KeyComparable(const TLarderFieldDefinition& F) {
    switch (F.DataType) {
    case dtString:
    case dtDate:
    case dtTime:
    case dtTimeStamp:
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
    case dtFloat: return true;
    default: return false;
    }
}

void DescribeIndexes(TSqlTable& T) {
    TLarderCursor& C = *T.Main;
    T.Bytewise = C.ExprLocaleID() == 0;
    for (int Pos = PrimaryIndexPos; Pos <= MaxSecondaryIndexes; ++Pos) {
        const TLarderIndexDefinition* D = C.GetIndexDefinition(Pos);
        if (D == nullptr || D->KeyFieldCount == 0 || D->KeyFields[0] == 0)
            continue;
        TSqlIndex Index;
        Index.Pos = static_cast<uint8_t>(Pos);
        Index.Name = larder::os::CodePageToUTF8(D->GetIndexName());
        if (Index.Name.empty())
            Index.Name = Pos == PrimaryIndexPos ? "primary key" : std::to_string(Pos);
        Index.Unique = D->KeyUnique != 0;
        bool Equal = true, Ordered = true;
        for (std::size_t I = 0; I < D->KeyFieldCount && I < MaxKeyFields && D->KeyFields[I] != 0; ++I) {
            const uint16_t Code = D->KeyFields[I];
            const TLarderFieldDefinition* F = Code <= T.Fields.size() ? T.Fields[Code - 1u] : nullptr;
            if (F == nullptr)
                break;
            Index.Columns.push_back(Code - 1);
            Equal = Equal && KeyComparable(*F);
            Ordered = Ordered && Equal && D->KeyDescending == 0 && D->KeyDescendingFields[I] == 0 &&
                      (!IsTextField(*F) || (T.Bytewise && D->KeyCaseInsensitive == 0));
            if (Equal)
                ++Index.EqualFields;
            if (Ordered)
                ++Index.OrderedFields;
        }
        Index.WholeKey = Index.Columns.size() == D->KeyFieldCount;
        if (!Index.Columns.empty())
            T.Indexes.push_back(std::move(Index));
    }
}

std::string SchemaText(const TSqlTable& T) {
    std::string Sql = "CREATE TABLE x(";
    for (std::size_t I = 0; I < T.Fields.size(); ++I) {
        if (I > 0)
            Sql += ", ";
        Sql += QuoteName(FieldNameText(*T.Fields[I])) + " " + ColumnTypeName(*T.Fields[I]);
    }
    for (const TSqlIndex& Index : T.Indexes) {
        if (Index.Pos != PrimaryIndexPos)
            continue;
        Sql += ", PRIMARY KEY(";
        for (std::size_t I = 0; I < Index.Columns.size(); ++I)
            Sql += (I > 0 ? ", " : "") + QuoteName(FieldNameText(*T.Fields[Index.Columns[I]]));
        Sql += ")";
    }
    return Sql + ")";
}

int Connect(sqlite3* Db, void*, int Argc, const char* const* Argv, sqlite3_vtab** Result, char** Error) {
    *Result = nullptr;
    auto T = std::make_unique<TSqlTable>();
    std::memset(static_cast<sqlite3_vtab*>(T.get()), 0, sizeof(sqlite3_vtab));
    try {
        if (Argc < 5)
            throw std::runtime_error("usage: CREATE VIRTUAL TABLE name USING larder(DIR, TABLE [, password_file=FILE] "
                                     "[, readonly])");
        const std::string Directory = Dequote(Argv[3]);
        const std::string Table = Dequote(Argv[4]);
        std::optional<std::string> Password;
        for (int I = 5; I < Argc; ++I) {
            const std::string Option = Dequote(Argv[I]);
            const std::size_t Equal = Option.find('=');
            const std::string Key = Dequote(Option.substr(0, Equal));
            if (Key == "readonly" && Equal == std::string::npos)
                T->ReadOnly = true;
            else if (Key == "password_file" && Equal != std::string::npos)
                Password = ReadPasswordFile(Dequote(Option.substr(Equal + 1)));
            else
                throw std::runtime_error("unknown option '" + Option + "' of the larder module");
        }
        if (!larder::os::UTF8ToCodePage(Table, T->TableName))
            throw std::runtime_error("the table name '" + Table + "' has no form in the code page");
        T->Session = OpenDirectory(Directory, Password);
        T->Main = T->OpenCursor();
        T->MainSearch = std::make_unique<TSearchRecords>(*T->Main);
        for (uint16_t Num = 1; Num <= T->Main->GetFieldCount(); ++Num)
            T->Fields.push_back(T->Main->GetFieldDefinitionByNumber(Num));
        DescribeIndexes(*T);
        const std::string Schema = SchemaText(*T);
        if (const int Rc = sqlite3_declare_vtab(Db, Schema.c_str()); Rc != SQLITE_OK)
            throw std::runtime_error(std::string("the table's columns cannot be declared: ") + sqlite3_errmsg(Db));
    } catch (const std::exception& E) {
        *Error = sqlite3_mprintf("%s", MessageOf(E).c_str());
        return SQLITE_ERROR;
    }
    *Result = T.release();
    return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* Table) {
    delete static_cast<TSqlTable*>(Table);
    return SQLITE_OK;
}

// The records in a key range of an index, or their count, from the key
// statistics of the index's branch pages.
struct TRangeBounds {
    std::size_t Equal = 0;
    sqlite3_value* Low = nullptr;
    sqlite3_value* High = nullptr;
};

// Sets the field to the greatest value its type holds, so that a range may
// end above every stored value.
void PutHighest(TLarderCursor& Cursor, const TLarderFieldDefinition& F, uint8_t* Record) {
    std::vector<uint8_t> Value(std::max<std::size_t>(F.DataSize, 8), 0);
    auto Store = [&](auto V) { std::memcpy(Value.data(), &V, sizeof V); };
    switch (F.DataType) {
    case dtString: std::fill(Value.begin(), Value.begin() + (F.DataSize > 0 ? F.DataSize - 1 : 0), 0xFF); break;
    case dtDate: Store(EncodeDayNumber(9999, 12, 31)); break;
    case dtTime: Store(int32_t{MillisecondsPerDay - 1}); break;
    case dtTimeStamp:
    case dtFloat: Store(std::numeric_limits<double>::infinity()); break;
    case dtBoolean: Store(uint16_t{1}); break;
    case dtSmallInt: Store(std::numeric_limits<int16_t>::max()); break;
    case dtWord: Store(std::numeric_limits<uint16_t>::max()); break;
    case dtInteger: Store(std::numeric_limits<int32_t>::max()); break;
    case dtLargeInt: Store(std::numeric_limits<int64_t>::max()); break;
    default: break;
    }
    Cursor.PutField(F.FieldNum, Record, Value.data());
}

// Puts the equality values into the search records (the end record only for
// a range), cleared first, while each has an exact form in its field: how
// many did, or -1 when one is NULL (then no record matches).
int PutEqualValues(const TSqlTable& T, TLarderCursor& Cursor, const TSqlIndex& Index,
                   std::span<sqlite3_value* const> Equal, TSearchRecords& Search, bool Range) {
    Cursor.ClearRecord(Search.Begin.data());
    if (Range)
        Cursor.ClearRecord(Search.End.data());
    int Count = 0;
    for (sqlite3_value* Value : Equal) {
        if (sqlite3_value_type(Value) == SQLITE_NULL)
            return -1;
        const TLarderFieldDefinition& F = *T.Fields[Index.Columns[static_cast<std::size_t>(Count)]];
        const std::optional<std::vector<uint8_t>> V = ExactFieldValue(F, Value);
        if (!V)
            break;
        Cursor.PutField(F.FieldNum, Search.Begin.data(), V->data());
        if (Range)
            Cursor.PutField(F.FieldNum, Search.End.data(), V->data());
        ++Count;
    }
    return Count;
}

// Puts the constraint values into the search records and sets the cursor's
// range. False when no record can match (an equality with NULL). A value
// without an exact form in the field ends the range's constraints there,
// which only widens the range: SQLite checks every row again.
bool SetKeyRange(TSqlTable& T, TLarderCursor& Cursor, const TSqlIndex& Index, std::span<sqlite3_value* const> Equal,
                 sqlite3_value* Low, sqlite3_value* High, TSearchRecords& Search) {
    const int Put = PutEqualValues(T, Cursor, Index, Equal, Search, true);
    if (Put < 0)
        return false;
    const auto E = static_cast<std::size_t>(Put);
    uint8_t* Begin = Search.Begin.data();
    uint8_t* End = Search.End.data();
    uint32_t BeginCount = static_cast<uint32_t>(E), EndCount = static_cast<uint32_t>(E);
    if (E == Equal.size() && E < Index.Columns.size() && (Low != nullptr || High != nullptr)) {
        const TLarderFieldDefinition& F = *T.Fields[Index.Columns[E]];
        const std::optional<std::vector<uint8_t>> L = Low ? ExactFieldValue(F, Low) : std::nullopt;
        const std::optional<std::vector<uint8_t>> H = High ? ExactFieldValue(F, High) : std::nullopt;
        if (L) {
            Cursor.PutField(F.FieldNum, Begin, L->data());
            ++BeginCount;
        }
        if (H || (L && EndCount == 0)) {
            if (H)
                Cursor.PutField(F.FieldNum, End, H->data());
            else
                PutHighest(Cursor, F, End);
            ++EndCount;
        }
    }
    if (BeginCount == 0 && EndCount == 0)
        ClearRange(Cursor);
    else
        Cursor.SetRange(false, BeginCount > 0 ? Begin : nullptr, BeginCount, End, EndCount);
    return true;
}

std::string PlanText(const TSqlTable& T, const TSqlIndex& Index, std::size_t Equal, bool Low, bool High) {
    std::string Text = "index " + Index.Name + " (";
    for (std::size_t I = 0; I < Equal; ++I)
        Text += (I > 0 ? " AND " : "") + FieldNameText(*T.Fields[Index.Columns[I]]) + "=?";
    if (Low || High) {
        const std::string Name = FieldNameText(*T.Fields[Index.Columns[Equal]]);
        Text += Equal > 0 ? " AND " : "";
        Text += Low && High ? "?<" + Name + "<?" : Low ? Name + ">?" : Name + "<?";
    }
    return Text + ")";
}

// The filter operator of a constraint; null for one filters do not take.
const char* FilterOperator(unsigned char Op) {
    switch (Op) {
    case SQLITE_INDEX_CONSTRAINT_EQ: return "=";
    case SQLITE_INDEX_CONSTRAINT_GT: return ">";
    case SQLITE_INDEX_CONSTRAINT_GE: return ">=";
    case SQLITE_INDEX_CONSTRAINT_LT: return "<";
    case SQLITE_INDEX_CONSTRAINT_LE: return "<=";
    default: return nullptr;
    }
}

bool IsNumberField(const TLarderFieldDefinition& F) {
    return F.DataType == dtSmallInt || F.DataType == dtInteger || F.DataType == dtWord || F.DataType == dtLargeInt ||
           F.DataType == dtFloat;
}

// A filter serves a constraint on a field that leads an index: numbers with
// any comparison, texts with equality (the engine's text comparison holds
// every row SQLite's does, and SQLite checks them again).
bool FilterServes(const TSqlTable& T, int Column, unsigned char Op) {
    const TLarderFieldDefinition& F = *T.Fields[static_cast<std::size_t>(Column)];
    if (!IsNumberField(F) && !(IsTextField(F) && Op == SQLITE_INDEX_CONSTRAINT_EQ))
        return false;
    return std::any_of(T.Indexes.begin(), T.Indexes.end(),
                       [&](const TSqlIndex& Index) { return Index.Columns.front() == Column; });
}

// The filter text of one constraint; nothing when the value has no exact
// literal (then SQLite alone checks it), "" when no row can pass.
std::optional<std::string> FilterCondition(const TLarderFieldDefinition& F, const std::string& Op,
                                           sqlite3_value* Value) {
    if (sqlite3_value_type(Value) == SQLITE_NULL)
        return std::string();
    const std::optional<std::vector<uint8_t>> Bytes = ExactFieldValue(F, Value);
    if (!Bytes)
        return std::nullopt;
    std::string Literal;
    if (IsTextField(F)) {
        const auto* Chars = reinterpret_cast<const char*>(Bytes->data());
        Literal = "'";
        for (const char* C = Chars; C < Chars + Bytes->size() && *C != '\0'; ++C) {
            Literal.push_back(*C);
            if (*C == '\'')
                Literal.push_back('\'');
        }
        Literal += "'";
    } else if (F.DataType == dtFloat) {
        double D;
        std::memcpy(&D, Bytes->data(), sizeof D);
        char Buffer[64];
        Literal.assign(Buffer, std::to_chars(Buffer, Buffer + sizeof Buffer, D).ptr);
    } else {
        Literal = std::to_string(sqlite3_value_int64(Value));
    }
    std::string Name = "\"";
    for (char C : F.FieldName.Get()) {
        Name.push_back(C);
        if (C == '"')
            Name.push_back('"');
    }
    return Name + "\" " + Op + " " + Literal;
}

int BestIndex(sqlite3_vtab* Table, sqlite3_index_info* Info) {
    auto& T = *static_cast<TSqlTable*>(Table);
    return Guarded(Table, [&] {
        const double Total = std::max(1, T.Main->GetTotalRecordCount());
        const double Descent = std::log2(Total + 1) + 1;

        // A rowid lookup reads one record.
        for (int I = 0; I < Info->nConstraint; ++I) {
            const auto& C = Info->aConstraint[I];
            if (C.usable && C.iColumn == -1 && C.op == SQLITE_INDEX_CONSTRAINT_EQ) {
                Info->aConstraintUsage[I].argvIndex = 1;
                Info->aConstraintUsage[I].omit = 1;
                Info->idxNum = PlanRowid;
                Info->idxStr = sqlite3_mprintf("record number");
                Info->needToFreeIdxStr = 1;
                Info->estimatedCost = 1;
                Info->estimatedRows = 1;
                Info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
                return SQLITE_OK;
            }
        }

        struct TChoice {
            const TSqlIndex* Index = nullptr;
            std::size_t Equal = 0;
            int Low = -1, High = -1;
            std::vector<int> EqualConstraints;
            bool OrderConsumed = false, Descending = false;
            double Rows = 0, Cost = 0;
        };
        // Without an index: every record in file order.
        TChoice Best;
        Best.Rows = Total;
        Best.Cost = Total;

        auto Usable = [&](int I, int Column) {
            const auto& C = Info->aConstraint[I];
            if (!C.usable || C.iColumn != Column)
                return false;
            // Texts compare as SQLite compares them only under BINARY.
            const char* Collation = sqlite3_vtab_collation(Info, I);
            return !IsTextField(*T.Fields[Column]) || Collation == nullptr || sqlite3_stricmp(Collation, "BINARY") == 0;
        };
        for (const TSqlIndex& Index : T.Indexes) {
            TChoice Choice;
            Choice.Index = &Index;
            for (std::size_t K = 0; K < Index.EqualFields; ++K) {
                int Found = -1;
                for (int I = 0; I < Info->nConstraint && Found < 0; ++I)
                    if (Usable(I, Index.Columns[K]) && Info->aConstraint[I].op == SQLITE_INDEX_CONSTRAINT_EQ)
                        Found = I;
                if (Found < 0)
                    break;
                Choice.EqualConstraints.push_back(Found);
            }
            Choice.Equal = Choice.EqualConstraints.size();
            if (Choice.Equal < Index.OrderedFields) {
                for (int I = 0; I < Info->nConstraint; ++I) {
                    if (!Usable(I, Index.Columns[Choice.Equal]))
                        continue;
                    const unsigned char Op = Info->aConstraint[I].op;
                    if ((Op == SQLITE_INDEX_CONSTRAINT_GT || Op == SQLITE_INDEX_CONSTRAINT_GE) && Choice.Low < 0)
                        Choice.Low = I;
                    if ((Op == SQLITE_INDEX_CONSTRAINT_LT || Op == SQLITE_INDEX_CONSTRAINT_LE) && Choice.High < 0)
                        Choice.High = I;
                }
            }
            // The order: ORDER BY the key fields in key order, in one
            // direction; fields held equal may be named or left out.
            bool Ordered = Info->nOrderBy > 0;
            std::size_t K = 0;
            for (int I = 0; I < Info->nOrderBy && Ordered; ++I) {
                const int Column = Info->aOrderBy[I].iColumn;
                while (K < Choice.Equal && Index.Columns[K] != Column) ++K;
                Ordered = K < std::max(Choice.Equal, Index.OrderedFields) && Index.Columns[K] == Column &&
                          Info->aOrderBy[I].desc == Info->aOrderBy[0].desc;
                ++K;
            }
            const bool Used = Choice.Equal > 0 || Choice.Low >= 0 || Choice.High >= 0;
            if (!Used && !Ordered)
                continue;
            Choice.OrderConsumed = Ordered;
            Choice.Descending = Ordered && Info->aOrderBy[0].desc;

            // Rows from the key statistics when the values are known now.
            std::vector<sqlite3_value*> EqualValues;
            bool Known = true;
            for (int I : Choice.EqualConstraints) {
                sqlite3_value* V = nullptr;
                Known = Known && sqlite3_vtab_rhs_value(Info, I, &V) == SQLITE_OK && V != nullptr;
                EqualValues.push_back(V);
            }
            sqlite3_value *LowValue = nullptr, *HighValue = nullptr;
            if (Choice.Low >= 0)
                Known = Known && sqlite3_vtab_rhs_value(Info, Choice.Low, &LowValue) == SQLITE_OK;
            if (Choice.High >= 0)
                Known = Known && sqlite3_vtab_rhs_value(Info, Choice.High, &HighValue) == SQLITE_OK;
            if (Known && Used) {
                TLarderCursor& C = *T.Main;
                C.SetIndexPos(Index.Pos);
                Choice.Rows =
                    SetKeyRange(T, C, Index, EqualValues, LowValue, HighValue, *T.MainSearch) ? C.GetRecordCount() : 0;
                ClearRange(C);
            } else {
                Choice.Rows = Total;
                for (std::size_t K = 0; K < Choice.Equal; ++K) Choice.Rows /= 10;
                if (Choice.Low >= 0)
                    Choice.Rows /= 3;
                if (Choice.High >= 0)
                    Choice.Rows /= 3;
                if (Index.Unique && Choice.Equal == Index.Columns.size())
                    Choice.Rows = 1;
            }
            Choice.Rows = std::max(Choice.Rows, 1.0);
            // A descent, then each record read from its place in the file.
            Choice.Cost = (Used ? Descent : 0) + Choice.Rows * 1.5;
            const double BestWithSort =
                Best.Cost + (Info->nOrderBy > 0 && !Best.OrderConsumed ? Best.Rows * std::log2(Best.Rows + 1) : 0);
            const double ChoiceWithSort =
                Choice.Cost +
                (Info->nOrderBy > 0 && !Choice.OrderConsumed ? Choice.Rows * std::log2(Choice.Rows + 1) : 0);
            if (ChoiceWithSort < BestWithSort)
                Best = Choice;
        }

        int Arg = 0;
        std::string Plan;
        if (Best.Index == nullptr) {
            Info->idxNum = PlanPhysical;
            Plan = "full scan";
        } else {
            const TSqlIndex& Index = *Best.Index;
            for (int I : Best.EqualConstraints) Info->aConstraintUsage[I].argvIndex = ++Arg;
            if (Best.Low >= 0)
                Info->aConstraintUsage[Best.Low].argvIndex = ++Arg;
            if (Best.High >= 0)
                Info->aConstraintUsage[Best.High].argvIndex = ++Arg;
            Info->idxNum = Index.Pos | static_cast<int>(Best.Equal << PlanEqualShift) | (Best.Low >= 0 ? PlanLow : 0) |
                           (Best.High >= 0 ? PlanHigh : 0) | (Best.Descending ? PlanDescending : 0);
            Plan = PlanText(T, Index, Best.Equal, Best.Low >= 0, Best.High >= 0);
            Info->orderByConsumed = Best.OrderConsumed ? 1 : 0;
            if (Index.Unique && Best.Equal == Index.Columns.size())
                Info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
        }
        // The other constraints on fields that lead an index go to an engine
        // filter, which answers them from that index.
        std::string Filters;
        for (int I = 0; I < Info->nConstraint; ++I) {
            const auto& C = Info->aConstraint[I];
            if (Info->aConstraintUsage[I].argvIndex != 0 || C.iColumn < 0 || !Usable(I, C.iColumn))
                continue;
            const char* Op = FilterOperator(C.op);
            if (Op == nullptr || !FilterServes(T, C.iColumn, C.op))
                continue;
            Info->aConstraintUsage[I].argvIndex = ++Arg;
            Filters += std::string(Filters.empty() ? "" : " ") + "#" + std::to_string(C.iColumn) + Op + "?";
        }
        if (!Filters.empty())
            Plan += " filter " + Filters;
        Info->idxStr = sqlite3_mprintf("%s", Plan.c_str());
        Info->needToFreeIdxStr = 1;
        Info->estimatedCost = Best.Cost;
        Info->estimatedRows = static_cast<sqlite3_int64>(Best.Rows);
        return SQLITE_OK;
    });
}

int Open(sqlite3_vtab* Table, sqlite3_vtab_cursor** Result) {
    auto& T = *static_cast<TSqlTable*>(Table);
    return Guarded(Table, [&] {
        std::unique_ptr<TSqlScan> Scan;
        if (!T.Idle.empty()) {
            Scan = std::move(T.Idle.back());
            T.Idle.pop_back();
        } else {
            Scan = std::make_unique<TSqlScan>(T.OpenCursor());
        }
        std::memset(static_cast<sqlite3_vtab_cursor*>(Scan.get()), 0, sizeof(sqlite3_vtab_cursor));
        Scan->AtEnd = true;
        *Result = Scan.release();
        return SQLITE_OK;
    });
}

int Close(sqlite3_vtab_cursor* Cursor) {
    std::unique_ptr<TSqlScan> Scan(static_cast<TSqlScan*>(Cursor));
    auto& T = *static_cast<TSqlTable*>(Scan->pVtab);
    try {
        Scan->DropFilter();
        ClearRange(*Scan->Cursor);
        T.Idle.push_back(std::move(Scan));
    } catch (...) {
        // A cursor that cannot be reset is closed instead.
    }
    return SQLITE_OK;
}

// The most records a block holds, and the bytes it may take.
constexpr int32_t MaxBlockRecords = 128;
constexpr std::size_t MaxBlockBytes = 256 * 1024;

// Moves to the next record of the scan in its direction.
void Step(TSqlScan& Scan) {
    Scan.AtEnd = true;
    Scan.Current = nullptr;
    Scan.Rowid = 0;
    if (Scan.SingleRow)
        return;
    const std::size_t Size = Scan.Record.size();
    for (;;) {
        if (Scan.BlockNext == Scan.BlockCount) {
            if (Scan.Exhausted)
                return;
            const auto Most = static_cast<int32_t>(std::clamp<std::size_t>(MaxBlockBytes / Size, 1, MaxBlockRecords));
            Scan.BlockSize = std::clamp(Scan.BlockSize * 2, 1, Most);
            if (Scan.Block.size() < Size * static_cast<std::size_t>(Scan.BlockSize))
                Scan.Block.resize(Size * static_cast<std::size_t>(Scan.BlockSize));
            // A backward block comes in ascending order.
            Scan.BlockCount = Scan.Backward ? Scan.Cursor->GetPriorRecordBlock(Scan.BlockSize, Scan.Block.data())
                                            : Scan.Cursor->GetNextRecordBlock(Scan.BlockSize, Scan.Block.data());
            Scan.BlockNext = 0;
            Scan.Exhausted = Scan.BlockCount < Scan.BlockSize;
            if (Scan.BlockCount <= 0)
                return;
        }
        const int32_t I = Scan.Backward ? Scan.BlockCount - 1 - Scan.BlockNext : Scan.BlockNext;
        ++Scan.BlockNext;
        uint8_t* Record = Scan.Block.data() + Size * static_cast<std::size_t>(I);
        // Physical order also passes over slots of records deleted by others.
        // An active record read by the cursor carries its own number.
        if (GetRecordStatus(Record) == RecordActive) {
            Scan.AtEnd = false;
            Scan.Current = Record;
            Scan.Rowid = GetRecordNo(Record);
            return;
        }
    }
}

// Activates the engine filter of the plan's filter constraints ("#column op ?"
// after " filter " in its text), whose values follow the index's in Argv.
// False when no row can pass.
bool AddPlanFilter(TSqlTable& T, TSqlScan& Scan, const char* PlanText, int Argc, sqlite3_value** Argv, int Arg) {
    const char* Found = PlanText != nullptr ? std::strstr(PlanText, " filter ") : nullptr;
    if (Found == nullptr)
        return true;
    std::istringstream Items(Found + 8);
    std::string Item, Text;
    while (Items >> Item && Arg < Argc) {
        std::size_t End = 0;
        const int Column = std::stoi(Item.substr(1), &End);
        const std::string Op = Item.substr(1 + End, Item.size() - End - 2);
        std::optional<std::string> Condition =
            FilterCondition(*T.Fields[static_cast<std::size_t>(Column)], Op, Argv[Arg++]);
        if (Condition && Condition->empty())
            return false;
        if (Condition)
            Text += (Text.empty() ? "" : " AND ") + *Condition;
    }
    if (!Text.empty())
        Scan.Filter = AddTextFilter(*Scan.Cursor, Text, {.CaseInsensitive = false, .NoPartialMatch = true});
    return true;
}

int Filter(sqlite3_vtab_cursor* Cursor, int Plan, const char* PlanText, int Argc, sqlite3_value** Argv) {
    auto& Scan = *static_cast<TSqlScan*>(Cursor);
    auto& T = *static_cast<TSqlTable*>(Cursor->pVtab);
    return Guarded(Cursor->pVtab, [&] {
        TLarderCursor& C = *Scan.Cursor;
        Scan.AtEnd = true;
        Scan.Current = nullptr;
        Scan.SingleRow = false;
        Scan.Backward = false;
        Scan.StartBlocks();
        Scan.DropFilter();
        if (Plan == PlanRowid) {
            ClearRange(C);
            C.SetIndexPos(NoIndexPos);
            if (Argc < 1 || sqlite3_value_type(Argv[0]) != SQLITE_INTEGER)
                return SQLITE_OK;
            const sqlite3_int64 Number = sqlite3_value_int64(Argv[0]);
            if (Number < 1 || Number > std::numeric_limits<int32_t>::max())
                return SQLITE_OK;
            const auto Bookmark = static_cast<int32_t>(Number);
            if (C.SetToBookmark(reinterpret_cast<const uint8_t*>(&Bookmark)) &&
                C.GetCurrentRecord(Scan.Record.data(), false) == CursorResultOK &&
                GetRecordStatus(Scan.Record.data()) == RecordActive)
                Scan.SetSingleRow(Number);
            return SQLITE_OK;
        }
        if (Plan == PlanPhysical) {
            ClearRange(C);
            C.SetIndexPos(NoIndexPos);
            if (!AddPlanFilter(T, Scan, PlanText, Argc, Argv, 0))
                return SQLITE_OK;
            C.SetToBegin();
            Step(Scan);
            return SQLITE_OK;
        }
        const uint8_t Pos = static_cast<uint8_t>(Plan & 0xFF);
        const auto Found =
            std::find_if(T.Indexes.begin(), T.Indexes.end(), [&](const TSqlIndex& Index) { return Index.Pos == Pos; });
        if (Found == T.Indexes.end())
            throw std::runtime_error("the table's index " + std::to_string(Pos) + " is gone");
        const std::size_t Equal = std::min(static_cast<std::size_t>((Plan >> PlanEqualShift) & PlanEqualMask),
                                           static_cast<std::size_t>(std::max(Argc, 0)));
        const std::span<sqlite3_value* const> EqualValues(Argv, Equal);
        int Arg = static_cast<int>(Equal);
        sqlite3_value* Low = (Plan & PlanLow) && Arg < Argc ? Argv[Arg++] : nullptr;
        sqlite3_value* High = (Plan & PlanHigh) && Arg < Argc ? Argv[Arg++] : nullptr;
        ClearRange(C);
        C.SetIndexPos(Pos);
        // Every field of a unique key given: one descent to that key.
        if (Found->Unique && Found->WholeKey && Equal == Found->Columns.size() && Low == nullptr && High == nullptr &&
            (PlanText == nullptr || std::strstr(PlanText, " filter ") == nullptr)) {
            const int Put = PutEqualValues(T, C, *Found, EqualValues, Scan.Search, false);
            if (Put == static_cast<int>(Equal)) {
                if (C.ExactFind(Scan.Search.Begin.data(), Scan.Record.data()) &&
                    GetRecordStatus(Scan.Record.data()) == RecordActive)
                    Scan.SetSingleRow(C.GetPhysicalRecordNumber());
                return SQLITE_OK;
            }
            if (Put < 0)
                return SQLITE_OK;
        }
        if (!SetKeyRange(T, C, *Found, EqualValues, Low, High, Scan.Search) ||
            !AddPlanFilter(T, Scan, PlanText, Argc, Argv, Arg))
            return SQLITE_OK;
        Scan.Backward = (Plan & PlanDescending) != 0;
        if (Scan.Backward)
            C.SetToEnd();
        else
            C.SetToBegin();
        Step(Scan);
        return SQLITE_OK;
    });
}

int Next(sqlite3_vtab_cursor* Cursor) {
    return Guarded(Cursor->pVtab, [&] {
        Step(*static_cast<TSqlScan*>(Cursor));
        return SQLITE_OK;
    });
}

int Eof(sqlite3_vtab_cursor* Cursor) { return static_cast<TSqlScan*>(Cursor)->AtEnd ? 1 : 0; }

int Column(sqlite3_vtab_cursor* Cursor, sqlite3_context* Context, int N) {
    auto& Scan = *static_cast<TSqlScan*>(Cursor);
    auto& T = *static_cast<TSqlTable*>(Cursor->pVtab);
    try {
        if (N < 0 || static_cast<std::size_t>(N) >= T.Fields.size())
            return SQLITE_RANGE;
        const TLarderFieldDefinition& F = *T.Fields[static_cast<std::size_t>(N)];
        // An UPDATE that leaves a BLOB as it is need not read it.
        if (IsBlobField(F) && sqlite3_vtab_nochange(Context))
            return SQLITE_OK;
        if (Scan.Current == nullptr)
            return SQLITE_MISUSE;
        ResultField(Context, *Scan.Cursor, F, Scan.Current);
        return SQLITE_OK;
    } catch (const std::exception& E) {
        const std::string Message = "field '" + FieldNameText(*T.Fields[static_cast<std::size_t>(N)]) + "' of record " +
                                    std::to_string(Scan.Rowid) + ": " + MessageOf(E);
        sqlite3_result_error(Context, Message.c_str(), -1);
        return SQLITE_ERROR;
    }
}

int Rowid(sqlite3_vtab_cursor* Cursor, sqlite3_int64* Result) {
    *Result = static_cast<TSqlScan*>(Cursor)->Rowid;
    return SQLITE_OK;
}

// Frees the BLOBs a change opened, also when it fails.
class TOpenBlobs {
public:
    TOpenBlobs(TLarderCursor& Cursor, uint8_t* Record) : FCursor(Cursor), FRecord(Record) {}
    ~TOpenBlobs() {
        for (uint16_t FieldNum : Fields) {
            try {
                FCursor.FreeBlob(FieldNum, FRecord);
            } catch (...) {
                // The cursor frees what is left when it closes.
            }
        }
    }
    TOpenBlobs(const TOpenBlobs&) = delete;
    TOpenBlobs& operator=(const TOpenBlobs&) = delete;
    std::vector<uint16_t> Fields;

private:
    TLarderCursor& FCursor;
    uint8_t* FRecord;
};

// Positions the main cursor on the record with this number and copies it,
// locked for the change.
void LockRecord(TSqlTable& T, sqlite3_value* Rowid, uint8_t* Record) {
    TLarderCursor& C = *T.Main;
    ClearRange(C);
    C.SetIndexPos(NoIndexPos);
    const sqlite3_int64 Number = sqlite3_value_int64(Rowid);
    const auto Bookmark =
        static_cast<int32_t>(std::clamp<sqlite3_int64>(Number, 0, std::numeric_limits<int32_t>::max()));
    // The lock compares the record with the copy the change starts from.
    if (Number != Bookmark || !C.SetToBookmark(reinterpret_cast<const uint8_t*>(&Bookmark)) ||
        C.GetCurrentRecord(Record, false) != CursorResultOK || GetRecordStatus(Record) != RecordActive ||
        C.GetCurrentRecord(Record, true) != CursorResultOK)
        throw std::runtime_error("record " + std::to_string(Number) + " of the table no longer exists");
}

int Update(sqlite3_vtab* Table, int Argc, sqlite3_value** Argv, sqlite3_int64* NewRowid) {
    auto& T = *static_cast<TSqlTable*>(Table);
    return Guarded(Table, [&] {
        if (T.ReadOnly) {
            T.SetError("the table is attached read-only");
            return SQLITE_READONLY;
        }
        TLarderCursor& C = *T.Main;
        std::vector<uint8_t> Record(C.GetRecordSize(), 0);
        if (Argc == 1) {
            LockRecord(T, Argv[0], Record.data());
            try {
                C.DeleteRecord(Record.data());
            } catch (...) {
                C.CancelRecord();
                throw;
            }
            return SQLITE_OK;
        }
        const bool Insert = sqlite3_value_type(Argv[0]) == SQLITE_NULL;
        if (Insert ? sqlite3_value_type(Argv[1]) != SQLITE_NULL
                   : sqlite3_value_int64(Argv[1]) != sqlite3_value_int64(Argv[0])) {
            T.SetError("the rowid is the record's number in the table and cannot be chosen");
            return SQLITE_CONSTRAINT;
        }
        TOpenBlobs Blobs(C, Record.data());
        if (Insert) {
            ClearRange(C);
            C.InitRecord(Record.data());
            for (std::size_t I = 0; I < T.Fields.size() && static_cast<int>(I) + 2 < Argc; ++I) {
                sqlite3_value* V = Argv[I + 2];
                // A column the INSERT leaves out keeps the field's default.
                if (sqlite3_value_type(V) == SQLITE_NULL && T.Fields[I]->Default.Get().size() > 0)
                    continue;
                PutFieldValue(C, *T.Fields[I], Record.data(), V, Blobs.Fields);
            }
            C.AppendRecord(Record.data());
            *NewRowid = C.GetPhysicalRecordNumber();
            return SQLITE_OK;
        }
        LockRecord(T, Argv[0], Record.data());
        try {
            for (std::size_t I = 0; I < T.Fields.size() && static_cast<int>(I) + 2 < Argc; ++I) {
                sqlite3_value* V = Argv[I + 2];
                if (!sqlite3_value_nochange(V))
                    PutFieldValue(C, *T.Fields[I], Record.data(), V, Blobs.Fields);
            }
        } catch (...) {
            C.CancelRecord();
            throw;
        }
        C.ModifyRecord(Record.data());
        return SQLITE_OK;
    });
}

// A statement that changes the table runs in a transaction on it, so that
// one failing halfway leaves none of its rows. The changes stay in this
// session's caches until the commit writes them.
template <class F>
int OnDatabase(sqlite3_vtab* Table, F&& Step) {
    auto& T = *static_cast<TSqlTable*>(Table);
    return Guarded(Table, [&] {
        Step(T, T.Session->Database());
        return SQLITE_OK;
    });
}

int Begin(sqlite3_vtab* Table) {
    return OnDatabase(Table, [](TSqlTable& T, TLarderDatabaseManager& Database) {
        if (!T.ReadOnly && !Database.InTransaction())
            Database.StartTransaction(false, {T.TableName});
    });
}

// Writes the changes but keeps the transaction, so that a failure here can
// still roll every table back.
int Sync(sqlite3_vtab* Table) {
    return OnDatabase(Table, [](TSqlTable&, TLarderDatabaseManager& Database) {
        if (Database.InTransaction())
            Database.CommitTransaction(false, false);
    });
}

int Commit(sqlite3_vtab* Table) {
    return OnDatabase(Table, [](TSqlTable&, TLarderDatabaseManager& Database) {
        if (Database.InTransaction())
            Database.CommitTransaction();
    });
}

int Rollback(sqlite3_vtab* Table) {
    return OnDatabase(Table, [](TSqlTable&, TLarderDatabaseManager& Database) {
        if (Database.InTransaction())
            Database.RollbackTransaction();
    });
}

sqlite3_module Module = [] {
    sqlite3_module M{};
    M.iVersion = 2;
    M.xCreate = Connect;
    M.xConnect = Connect;
    M.xBestIndex = BestIndex;
    M.xDisconnect = Disconnect;
    M.xDestroy = Disconnect;
    M.xOpen = Open;
    M.xClose = Close;
    M.xFilter = Filter;
    M.xNext = Next;
    M.xEof = Eof;
    M.xColumn = Column;
    M.xRowid = Rowid;
    M.xUpdate = Update;
    M.xBegin = Begin;
    M.xSync = Sync;
    M.xCommit = Commit;
    M.xRollback = Rollback;
    return M;
}();

} // namespace

int RegisterLarderModule(sqlite3* Db) { return sqlite3_create_module(Db, ModuleName, &Module, nullptr); }

namespace {

// The text in quotes, each quote inside doubled.
std::string Quoted(const std::string& Text, char Quote) {
    std::string Result(1, Quote);
    for (char C : Text) {
        Result.push_back(C);
        if (C == Quote)
            Result.push_back(Quote);
    }
    return Result + Quote;
}

} // namespace

std::string QuoteName(const std::string& Name) { return Quoted(Name, '"'); }

std::string QuoteText(const std::string& Text) { return Quoted(Text, '\''); }

std::vector<std::string> DirectoryTableNames(const std::string& Directory) {
    const auto Session = OpenDirectory(Directory, std::nullopt);
    std::vector<std::string> Names;
    Session->Database().ListTableNames(Names);
    for (std::string& Name : Names) Name = larder::os::CodePageToUTF8(Name);
    std::sort(Names.begin(), Names.end());
    return Names;
}

TSqlTableDesign DescribeTable(const std::string& Directory, const std::string& Table, const std::string& PasswordFile) {
    std::string Name;
    if (!larder::os::UTF8ToCodePage(Table, Name))
        throw std::runtime_error("the table name '" + Table + "' has no form in the code page");
    const auto Session = OpenDirectory(Directory, PasswordFile.empty() ? std::nullopt : ReadPasswordFile(PasswordFile));
    TLarderCursor Cursor(Session->Database());
    TLarderCursorOptions Options;
    Options.TableName = Name;
    Options.ReadOnly = true;
    Cursor.SetOptions(Options);
    Cursor.OpenCursor();
    TSqlTableDesign Design;
    Design.RecordCount = Cursor.GetTotalRecordCount();
    for (int Pos = PrimaryIndexPos; Pos <= MaxSecondaryIndexes; ++Pos) {
        const TLarderIndexDefinition* D = Cursor.GetIndexDefinition(Pos);
        if (D == nullptr || D->KeyFieldCount == 0 || D->KeyFields[0] == 0)
            continue;
        TSqlIndexDesign Index;
        Index.Name = larder::os::CodePageToUTF8(D->GetIndexName());
        Index.Unique = D->KeyUnique != 0;
        Index.CaseInsensitive = D->KeyCaseInsensitive != 0;
        Index.Primary = Pos == PrimaryIndexPos;
        for (std::size_t I = 0; I < D->KeyFieldCount && I < MaxKeyFields && D->KeyFields[I] != 0; ++I) {
            const TLarderFieldDefinition* F = Cursor.GetFieldDefinitionByNumber(D->KeyFields[I]);
            if (F == nullptr || D->KeyFields[I] > Cursor.GetFieldCount()) {
                Index.Columns.clear();
                break;
            }
            Index.Columns.push_back(FieldNameText(*F));
            Index.Descending.push_back(D->KeyDescending != 0 || D->KeyDescendingFields[I] != 0);
        }
        Design.Indexes.push_back(std::move(Index));
    }
    return Design;
}

void AttachDirectory(sqlite3* Db, const std::string& Directory, const std::vector<std::string>& Tables, bool Write,
                     const std::string& PasswordFile) {
    const std::vector<std::string> Names = Tables.empty() ? DirectoryTableNames(Directory) : Tables;
    for (const std::string& Name : Names) {
        std::string Sql = "CREATE VIRTUAL TABLE temp." + QuoteName(Name) + " USING " + ModuleName + "(" +
                          QuoteText(Directory) + ", " + QuoteText(Name);
        if (!PasswordFile.empty())
            Sql += ", " + QuoteText("password_file=" + PasswordFile);
        if (!Write)
            Sql += ", readonly";
        Sql += ")";
        char* Error = nullptr;
        if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &Error) != SQLITE_OK) {
            const std::string Message = Error != nullptr ? Error : sqlite3_errmsg(Db);
            sqlite3_free(Error);
            throw std::runtime_error("table " + Name + ": " + Message);
        }
    }
}

} // namespace larder::sql
