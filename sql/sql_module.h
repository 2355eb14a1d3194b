// The SQLite virtual-table module "larder": Larder tables as SQL tables.
//
//   CREATE VIRTUAL TABLE x USING larder(DIR, TABLE [, password_file=FILE] [, readonly])
//
// Every field is a column of its natural SQLite type and the table's primary
// key is declared. Equality and range constraints on the leading fields of an
// index are answered by the index, and its order spares SQLite a sort.
// INSERT, UPDATE and DELETE go through the engine's cursor and its locks; the
// rowid is the record's number in the data file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sql/sqlite_api.h"

namespace larder::sql {

inline constexpr const char* ModuleName = "larder";

// Registers the module with the connection; an SQLite result code.
int RegisterLarderModule(sqlite3* Db);

// The names of the tables of a directory, in UTF-8.
std::vector<std::string> DirectoryTableNames(const std::string& Directory);

// Creates a virtual table in the temp schema for every table of the directory
// (or those of Tables), each under its own name; read-only unless Write.
// Raises std::runtime_error with SQLite's message.
void AttachDirectory(sqlite3* Db, const std::string& Directory, const std::vector<std::string>& Tables, bool Write,
                     const std::string& PasswordFile);

// An index of a table as SQL declares it: its columns (UTF-8 names), whether
// each is descending, and whether the index is unique, case-insensitive or
// the primary key. Indexes over the record ID or hash have no columns.
struct TSqlIndexDesign {
    std::string Name;
    std::vector<std::string> Columns;
    std::vector<bool> Descending;
    bool Unique = false;
    bool CaseInsensitive = false;
    bool Primary = false;
};
struct TSqlTableDesign {
    std::vector<TSqlIndexDesign> Indexes;
    int64_t RecordCount = 0;
};
TSqlTableDesign DescribeTable(const std::string& Directory, const std::string& Table, const std::string& PasswordFile);

// An SQL name or text literal in quotes.
std::string QuoteName(const std::string& Name);
std::string QuoteText(const std::string& Text);

} // namespace larder::sql
