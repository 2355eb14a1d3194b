// The Quor tables as larder-tool demo makes them, ShadesLoc filled with
// locations of some shades, and an SQLite connection with every table
// attached through the larder module.
#pragma once

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sql/sql_module.h"
#include "tests/helpers/temp_dir.h"
#include "tests/tools/tool_run.h"
#include "tools/csv.h"

namespace larder::test {

// One row of a result, its values rendered as text ("<null>" for NULL,
// BLOBs in hexadecimal) and joined with "|".
using TSqlRows = std::vector<std::string>;

inline std::string SqlValueText(sqlite3_stmt* S, int I) {
    switch (sqlite3_column_type(S, I)) {
    case SQLITE_NULL: return "<null>";
    case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(S, I));
    case SQLITE_FLOAT: {
        char Buffer[64];
        const auto R = std::to_chars(Buffer, Buffer + sizeof Buffer, sqlite3_column_double(S, I));
        return std::string(Buffer, R.ptr);
    }
    case SQLITE_BLOB: {
        static constexpr char Digits[] = "0123456789ABCDEF";
        const auto* B = static_cast<const unsigned char*>(sqlite3_column_blob(S, I));
        std::string Hex;
        for (int K = 0; K < sqlite3_column_bytes(S, I); ++K) {
            Hex.push_back(Digits[B[K] >> 4]);
            Hex.push_back(Digits[B[K] & 15]);
        }
        return Hex;
    }
    default: return reinterpret_cast<const char*>(sqlite3_column_text(S, I));
    }
}

class TSqlConnection {
public:
    TSqlConnection() {
        sqlite3_open(":memory:", &FDb);
        sql::RegisterLarderModule(FDb);
    }
    ~TSqlConnection() { sqlite3_close(FDb); }
    TSqlConnection(const TSqlConnection&) = delete;
    TSqlConnection& operator=(const TSqlConnection&) = delete;

    sqlite3* Db() const { return FDb; }
    // The rows of a query; a failure is a test failure with SQLite's message.
    TSqlRows Rows(const std::string& Sql) const {
        TSqlRows Result;
        std::string Error;
        if (Run(Sql, Result, Error) != SQLITE_OK)
            ADD_FAILURE() << Sql << ": " << Error;
        return Result;
    }
    // SQLite's result code of a statement, its message in Error.
    int Run(const std::string& Sql, TSqlRows& Result, std::string& Error) const {
        sqlite3_stmt* S = nullptr;
        int Rc = sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &S, nullptr);
        while (Rc == SQLITE_OK || Rc == SQLITE_ROW) {
            Rc = sqlite3_step(S);
            if (Rc != SQLITE_ROW)
                break;
            std::string Row;
            for (int I = 0; I < sqlite3_column_count(S); ++I) Row += (I > 0 ? "|" : "") + SqlValueText(S, I);
            Result.push_back(Row);
        }
        if (Rc == SQLITE_DONE)
            Rc = SQLITE_OK;
        Error = sqlite3_errmsg(FDb);
        sqlite3_finalize(S);
        return Rc;
    }
    int Exec(const std::string& Sql, std::string* Error = nullptr) const {
        TSqlRows Ignored;
        std::string Message;
        const int Rc = Run(Sql, Ignored, Message);
        if (Error != nullptr)
            *Error = Message;
        return Rc;
    }
    // The details of the query plan, joined with "; ".
    std::string Plan(const std::string& Sql) const {
        std::string Text;
        for (const std::string& Row : Rows("EXPLAIN QUERY PLAN " + Sql)) Text += Row.substr(Row.rfind('|') + 1) + "; ";
        return Text;
    }

private:
    sqlite3* FDb = nullptr;
};

// Export of a table through larder-tool as rows of the same form.
inline TSqlRows ExportRows(const std::string& Directory, const std::string& Table) {
    const tool::TRun R = tool::Tool({"export", Directory, Table});
    EXPECT_EQ(R.Code, 0) << R.Err;
    std::istringstream In(R.Out);
    tool::TCsvReader Reader(In);
    TSqlRows Rows;
    bool Header = true;
    while (auto Cells = Reader.ReadRecord()) {
        if (Header) {
            Header = false;
            continue;
        }
        std::string Row;
        for (std::size_t I = 0; I < Cells->size(); ++I)
            Row += (I > 0 ? "|" : "") + ((*Cells)[I].Null ? std::string("<null>") : (*Cells)[I].Text);
        Rows.push_back(Row);
    }
    return Rows;
}

inline std::vector<std::string> SplitRow(const std::string& Row) {
    std::vector<std::string> Cells;
    std::size_t Start = 0;
    for (std::size_t End; (End = Row.find('|', Start)) != std::string::npos; Start = End + 1)
        Cells.push_back(Row.substr(Start, End - Start));
    Cells.push_back(Row.substr(Start));
    return Cells;
}

// The demo tables with 400 shades; ShadesLoc holds two locations for every
// third of the first 150 shades, every fourth without a stock figure.
class TQuorSqlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tool::Tool({"demo", FDir.Path(), "--shades", "400", "--seed", "7"}).Code, 0);
        const TSqlRows Shades = ExportRows(FDir.Path(), "Shades");
        std::ofstream Csv(FDir / "loc.csv");
        Csv << "ManCode,ItemCode,TypeCode,Shade,Warehouse,Bay,Location,InStock\n";
        int N = 0;
        for (std::size_t I = 0; I < 150 && I < Shades.size(); I += 3) {
            const std::vector<std::string> C = SplitRow(Shades[I]);
            for (const char* Where : {"W1,W1-B1,L01", "W2,W2-B1,L02"})
                Csv << C[0] << "," << C[1] << "," << C[2] << "," << C[3] << "," << Where << ","
                    << (++N % 4 == 0 ? "" : std::to_string(N * 1.5)) << "\n";
        }
        Csv.close();
        const tool::TRun R = tool::Tool({"import", FDir.Path(), "ShadesLoc", FDir / "loc.csv"});
        ASSERT_EQ(R.Code, 0) << R.Err;
        // A table with secondary indexes.
        std::ofstream Schema(FDir / "locations.json");
        Schema << R"({"fields": [{"name": "Code", "type": "VARCHAR", "length": 10},
            {"name": "Description", "type": "VARCHAR", "length": 30}, {"name": "Capacity", "type": "INTEGER"}],
            "primaryIndex": {"fields": ["Code"]},
            "indexes": [{"name": "ByDescription", "fields": ["Description"], "unique": false},
                        {"name": "ByCapacity", "fields": ["Capacity"], "unique": true, "descending": ["Capacity"]}]})";
        Schema.close();
        // L01 to L40: two of each description "Shelf 0" to "Shelf 19", the last without one.
        std::ofstream Rows(FDir / "locations.csv");
        Rows << "Code,Description,Capacity\n";
        for (int I = 1; I <= 40; ++I)
            Rows << "L" << (I < 10 ? "0" : "") << I << "," << (I < 40 ? "Shelf " + std::to_string(I % 20) : "") << ","
                 << I * 10 << "\n";
        Rows.close();
        ASSERT_EQ(tool::Tool({"create", FDir.Path(), "Locations", "--schema", FDir / "locations.json"}).Code, 0);
        const tool::TRun L = tool::Tool({"import", FDir.Path(), "Locations", FDir / "locations.csv"});
        ASSERT_EQ(L.Code, 0) << L.Err;
    }

    void Attach(bool Write = false) { sql::AttachDirectory(FSql.Db(), FDir.Path(), {}, Write, ""); }

    TTempDir FDir;
    TSqlConnection FSql;
};

} // namespace larder::test
