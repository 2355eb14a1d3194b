// Results of SQL statements as larder-tool prints them: an aligned table for
// people, CSV (a header row of column names, CRLF line ends) or JSON lines.
#pragma once

#include <ostream>
#include <string>

#include "sql/sqlite_api.h"

namespace larder::tool {

enum class TSqlFormat {
    sfTable,
    sfCsv,
    sfJsonl
};

// Runs every statement of Sql in turn, printing the rows of those that give
// rows. False with SQLite's message in Error at the first failure.
bool RunSqlText(sqlite3* Db, const std::string& Sql, TSqlFormat Format, std::ostream& Out, std::string& Error);

} // namespace larder::tool
