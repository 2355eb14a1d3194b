// larder-tool sql DIR ["STATEMENT"]: SQL over every table of a directory,
// each attached under its own name through the larder module. Without a
// statement (or -f FILE) it is an interactive shell with line editing and
// history.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include <readline/history.h>
#include <readline/readline.h>

#include "sql/sql_module.h"
#include "tools/sql_output.h"
#include "tools/tool_database.h"

namespace larder::tool {

namespace {

// Runs SQL over a directory of tables through an in-memory SQLite connection. RunSql parses the
// arguments, picks the output format, loads a script if there is one, opens the connection,
// registers the module and attaches the directory, in that order. It then either passes the script
// to RunSqlText or hands the connection to RunShell, which gathers lines into complete statements
// and runs each through the same RunSqlText. Results go to Out and errors to Err.
constexpr const char* SqlUsage =
    "usage: larder-tool sql DIR [\"STATEMENT...\"] [-f FILE] [--format table|csv|jsonl] [--write] "
    "[--password-file FILE]\n";
constexpr const char* HistoryFileName = ".larder_sql_history";
// Applied to the history file when the shell ends, not to the list in memory during a session.
constexpr int HistoryLines = 1000;

// The connection, closed also when a command fails.
struct TSqlDb {
    sqlite3* Db = nullptr;
    // Closing a null handle does nothing, so this also holds when the open never took place.
    ~TSqlDb() { sqlite3_close(Db); }
};

// Empty when HOME is unset or blank; RunShell then neither reads nor writes a history file.
std::string HistoryPath() {
    const char* Home = std::getenv("HOME");
    return Home != nullptr && *Home != '\0' ? std::string(Home) + "/" + HistoryFileName : std::string();
}

// Reads statements until one is complete, runs it, and so on to the end of
// input or ".quit".
int RunShell(sqlite3* Db, TSqlFormat Format, std::ostream& Out, std::ostream& Err) {
    const std::string History = HistoryPath();
    using_history();
    // The result is ignored because the file does not exist before the first session.
    if (!History.empty())
        read_history(History.c_str());
    std::string Pending;
    int Result = ExitOK;
    for (;;) {
        // readline hands over a malloc'ed line that the caller must free, and null at end of
        // input.
        std::unique_ptr<char, decltype(&std::free)> Line(readline(Pending.empty() ? "larder> " : "   ...> "),
                                                         &std::free);
        if (!Line)
            break;
        const std::string Text = Line.get();
        // Dot commands count only at the start of a statement. While one is pending, ".quit" is
        // taken as part of its text.
        if (Pending.empty() && (Text == ".quit" || Text == ".exit"))
            break;
        if (Pending.empty() && Text == ".tables") {
            add_history(Line.get());
            std::string Error;
            RunSqlText(Db, "SELECT name FROM sqlite_temp_schema WHERE type = 'table' ORDER BY name", TSqlFormat::sfCsv,
                       Out, Error);
            continue;
        }
        // Lines are joined with a line end so that a "--" comment stops where its line did and
        // does not swallow the next one.
        Pending += (Pending.empty() ? "" : "\n") + Text;
        // A statement is complete at a semicolon outside strings and comments, so "SELECT ';"
        // keeps waiting. A blank line leaves Pending empty and the first prompt in place.
        if (!sqlite3_complete(Pending.c_str()))
            continue;
        add_history(Pending.c_str());
        std::string Error;
        if (!RunSqlText(Db, Pending, Format, Out, Error)) {
            Err << "error: " << Error << "\n";
            // One failure does not stop the shell, but it stays in the exit code even if later
            // statements succeed.
            Result = ExitFailed;
        }
        Out.flush();
        Pending.clear();
    }
    if (!History.empty()) {
        write_history(History.c_str());
        history_truncate_file(History.c_str(), HistoryLines);
    }
    return Result;
}

} // namespace

int RunSql(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    // -f is the one short option of the tool, as other SQL shells have it.
    std::vector<std::string> Long = Args;
    for (std::string& A : Long)
        if (A == "-f")
            A = "--file";
    TToolArguments Arguments;
    std::string Error;
    // DIR alone, DIR with a statement and DIR with --file are accepted; a statement together with
    // --file is not.
    if (!ParseArguments(Long, {"--format", "--file", "--password-file"}, {"--write"}, Arguments, Error) ||
        Arguments.Positional.empty() || Arguments.Positional.size() > 2 ||
        (Arguments.Positional.size() == 2 && Arguments.Option("--file"))) {
        Err << "larder-tool sql: " << (Error.empty() ? "expected DIR and at most one of STATEMENT and -f FILE" : Error)
            << "\n"
            << SqlUsage;
        return ExitUsage;
    }
    const std::string FormatName = Arguments.Option("--format").value_or("table");
    TSqlFormat Format = TSqlFormat::sfTable;
    if (FormatName == "csv")
        Format = TSqlFormat::sfCsv;
    else if (FormatName == "jsonl")
        Format = TSqlFormat::sfJsonl;
    else if (FormatName != "table") {
        Err << "larder-tool sql: --format takes table, csv or jsonl, not '" << FormatName << "'\n" << SqlUsage;
        return ExitUsage;
    }
    std::string Script;
    if (const auto File = Arguments.Option("--file")) {
        std::ifstream In(*File, std::ios::binary);
        std::ostringstream Text;
        Text << In.rdbuf();
        // A file that could not be opened leaves In failed. An empty file marks only Text as
        // failed, so it passes as an empty script.
        if (!In) {
            Err << "larder-tool sql: cannot read " << *File << "\n";
            return ExitFailed;
        }
        Script = Text.str();
    } else if (Arguments.Positional.size() == 2) {
        Script = Arguments.Positional[1];
    }
    // Declared outside the try block so that it lives through the shell or script and is closed on
    // every return. SQLite can hand out a handle even when opening fails, and that one is closed
    // too.
    TSqlDb Connection;
    try {
        CheckDirectory(Arguments.Positional[0]);
        if (sqlite3_open(":memory:", &Connection.Db) != SQLITE_OK ||
            sql::RegisterLarderModule(Connection.Db) != SQLITE_OK)
            throw std::runtime_error("SQLite cannot be started");
        sql::AttachDirectory(Connection.Db, Arguments.Positional[0], {}, Arguments.Flag("--write"),
                             Arguments.Option("--password-file").value_or(""));
    } catch (const std::exception& E) {
        Err << "larder-tool sql: " << MessageText(E, {Arguments.Positional[0]}) << "\n";
        return ExitFailed;
    }
    // Tests the option and not whether Script is empty, so an empty file runs nothing and does not
    // open the shell.
    if (Arguments.Positional.size() == 1 && !Arguments.Option("--file"))
        return RunShell(Connection.Db, Format, Out, Err);
    if (!RunSqlText(Connection.Db, Script, Format, Out, Error)) {
        // Pushes out the rows printed before the failure ahead of the error message.
        Out.flush();
        Err << "larder-tool sql: " << Error << "\n";
        return ExitFailed;
    }
    Out.flush();
    return ExitOK;
}

} // namespace larder::tool
