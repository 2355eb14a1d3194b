// Printing statement results.
#include "tools/sql_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "tools/csv.h"
#include "tools/field_values.h"
#include "tools/json.h"

namespace larder::tool {

namespace {

// A value's text; nothing for NULL.
std::optional<std::string> ValueText(sqlite3_stmt* S, int I) {
    // The type is asked for before the value is read, because SQLite leaves it undefined after a
    // column has been converted.
    switch (sqlite3_column_type(S, I)) {
    case SQLITE_NULL: return std::nullopt;
    case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(S, I));
    case SQLITE_FLOAT: {
        char Buffer[64];
        // to_chars writes the shortest text that reads back as the same double, whatever the
        // locale: 0.1 gives "0.1" and 1.0 gives "1". It adds no terminating zero, so R.ptr marks
        // the end.
        const auto R = std::to_chars(Buffer, Buffer + sizeof Buffer, sqlite3_column_double(S, I));
        return std::string(Buffer, R.ptr);
    }
    case SQLITE_BLOB:
        return HexText(static_cast<const uint8_t*>(sqlite3_column_blob(S, I)),
                       static_cast<std::size_t>(sqlite3_column_bytes(S, I)));
    default:
        // Taking the length from SQLite keeps text whole when it contains a zero byte.
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(S, I)),
                           static_cast<std::size_t>(sqlite3_column_bytes(S, I)));
    }
}

// Characters on screen: UTF-8 continuation bytes take no room.
std::size_t Width(const std::string& Text) {
    // "é" is the bytes C3 A9; A9 masked with C0 gives 80 and is skipped, so the width is 1.
    return static_cast<std::size_t>(
        std::count_if(Text.begin(), Text.end(), [](char C) { return (static_cast<unsigned char>(C) & 0xC0) != 0x80; }));
}

// Needs every row up front, as one long value in the last row widens its column from the header
// down. Each row must have no more cells than Names, since Widths is sized from the names.
void PrintTable(const std::vector<std::string>& Names, const std::vector<std::vector<std::optional<std::string>>>& Rows,
                std::ostream& Out) {
    std::vector<std::size_t> Widths;
    for (const std::string& Name : Names) Widths.push_back(Width(Name));
    auto Shown = [](const std::optional<std::string>& V) { return V ? *V : std::string("NULL"); };
    for (const auto& Row : Rows)
        for (std::size_t I = 0; I < Row.size(); ++I) Widths[I] = std::max(Widths[I], Width(Shown(Row[I])));
    auto Line = [&](const std::vector<std::string>& Cells) {
        for (std::size_t I = 0; I < Cells.size(); ++I) {
            Out << (I > 0 ? " | " : "") << Cells[I];
            // The last column is not padded, so lines carry no trailing blanks. The subtraction
            // cannot drop below zero because Widths already covers the header and every cell.
            if (I + 1 < Cells.size())
                Out << std::string(Widths[I] - Width(Cells[I]), ' ');
        }
        Out << "\n";
    };
    Line(Names);
    // "-+-" is as wide as " | ", which keeps the crossings under the bars: widths 2 and 4 give
    // "---+-----".
    for (std::size_t I = 0; I < Widths.size(); ++I) Out << (I > 0 ? "-+-" : "") << std::string(Widths[I], '-');
    Out << "\n";
    for (const auto& Row : Rows) {
        std::vector<std::string> Cells;
        for (const auto& V : Row) Cells.push_back(Shown(V));
        Line(Cells);
    }
    Out << "(" << Rows.size() << (Rows.size() == 1 ? " row)\n" : " rows)\n");
}

// Numbers are read from the statement again so that they stay JSON numbers; text and blobs use the
// string ValueText made, a blob as hex. Text is empty only for NULL, which returns before it is
// dereferenced.
TJsonValue JsonValueOf(sqlite3_stmt* S, int I, const std::optional<std::string>& Text) {
    switch (sqlite3_column_type(S, I)) {
    case SQLITE_NULL: return TJsonValue::Null();
    case SQLITE_INTEGER: return TJsonValue::Integer(sqlite3_column_int64(S, I));
    case SQLITE_FLOAT: {
        const double D = sqlite3_column_double(S, I);
        // JSON has no infinity or NaN, so these become null.
        return std::isfinite(D) ? TJsonValue::Number(D) : TJsonValue::Null();
    }
    default: return TJsonValue::String(*Text);
    }
}

// Runs one prepared statement to its end.
bool RunStatement(sqlite3* Db, sqlite3_stmt* S, TSqlFormat Format, std::ostream& Out, std::string& Error) {
    const int Columns = sqlite3_column_count(S);
    std::vector<std::string> Names;
    // The names are copied because SQLite's own strings do not outlast the statement.
    for (int I = 0; I < Columns; ++I) Names.emplace_back(sqlite3_column_name(S, I));
    // The header goes out before the first step, so a query without rows still prints one.
    // Statements with no columns, such as INSERT, print nothing.
    if (Columns > 0 && Format == TSqlFormat::sfCsv) {
        std::vector<TCsvCell> Cells;
        for (const std::string& Name : Names) Cells.push_back({Name, false});
        Out << CsvLine(Cells);
    }
    std::vector<std::vector<std::optional<std::string>>> Rows;
    int Rc;
    while ((Rc = sqlite3_step(S)) == SQLITE_ROW) {
        std::vector<std::optional<std::string>> Row;
        for (int I = 0; I < Columns; ++I) Row.push_back(ValueText(S, I));
        if (Format == TSqlFormat::sfCsv) {
            std::vector<TCsvCell> Cells;
            // The flag lets the CSV writer tell NULL from an empty string.
            for (const auto& V : Row) Cells.push_back(V ? TCsvCell{*V, false} : TCsvCell{std::string(), true});
            Out << CsvLine(Cells);
        } else if (Format == TSqlFormat::sfJsonl) {
            TJsonValue Object = TJsonValue::Object();
            for (int I = 0; I < Columns; ++I) Object.Set(Names[I], JsonValueOf(S, I, Row[I]));
            Out << Object.Write(0) << "\n";
        } else {
            // Only the table format holds rows in memory; the other two print each row as it
            // arrives.
            Rows.push_back(std::move(Row));
        }
    }
    // On a failure partway, CSV and JSON rows already printed stay, while a table is not printed
    // at all.
    if (Rc != SQLITE_DONE) {
        Error = sqlite3_errmsg(Db);
        return false;
    }
    if (Columns > 0 && Format == TSqlFormat::sfTable)
        PrintTable(Names, Rows, Out);
    return true;
}

} // namespace

bool RunSqlText(sqlite3* Db, const std::string& Sql, TSqlFormat Format, std::ostream& Out, std::string& Error) {
    const char* Next = Sql.c_str();
    while (*Next != '\0') {
        sqlite3_stmt* S = nullptr;
        const char* Tail = nullptr;
        // Compiles one statement and sets Tail just past it. In "CREATE TABLE t(a); SELECT * FROM
        // t" the second is compiled only after the first has run, so it can see the new table.
        if (sqlite3_prepare_v2(Db, Next, -1, &S, &Tail) != SQLITE_OK) {
            Error = sqlite3_errmsg(Db);
            return false;
        }
        Next = Tail;
        if (S == nullptr) // only blanks or comments were left
            continue;
        const bool Ok = RunStatement(Db, S, Format, Out, Error);
        // Released on success and failure alike; sqlite3_close refuses to close a connection that
        // still has open statements. RunStatement has already copied the error message by now.
        sqlite3_finalize(S);
        if (!Ok)
            return false;
    }
    return true;
}

} // namespace larder::tool
