// Command dispatch and usage of larder-tool.
#include "tools/tool.h"

#include <iostream>

#include "tools/tool_database.h"

namespace larder::tool {

namespace {

// Turns a command line into a call of one command function and passes its exit code back. The
// argc/argv overload collects the arguments and binds the standard streams; the other one takes
// the first argument as the command, compares it with the known names in turn and hands over the
// rest. Parsing of options and output of results are left to the command functions, so nothing is
// shared between commands here except the two streams. This text is written by hand apart from the
// comparisons below, so a new command has to be added in both places.
constexpr const char* UsageText =
    "usage: larder-tool COMMAND ARGS...\n"
    "\n"
    "Commands:\n"
    "  create DIR TABLE --schema FILE.json   create an empty table from a JSON schema\n"
    "  info DIR TABLE [--json]               show the header, the fields and the indexes\n"
    "  check DIR TABLE                       check every invariant of the table's files;\n"
    "                                        exit 0 clean, 1 problems, 2 cannot be opened\n"
    "  repair DIR TABLE [--schema FILE.json] [--dry-run]\n"
    "                                        take the table exclusively, copy its files to\n"
    "                                        *.bak, rebuild counters, chains and indexes\n"
    "                                        (definitions from --schema when the index file\n"
    "                                        is lost), null damaged BLOBs; exit as check\n"
    "  import DIR TABLE FILE.csv [--exclusive] [--on-error stop|skip]\n"
    "                                        append the rows of a CSV file (a header row of\n"
    "                                        field names; fields not named take their\n"
    "                                        defaults); a bad row is reported with its line;\n"
    "                                        stop (the default) ends the import there, skip\n"
    "                                        goes on; exit 1 when stopped or on any error\n"
    "                                        (FILE.csv \"-\" reads standard input)\n"
    "  export DIR TABLE [--index NAME] [--format csv|jsonl] [FILTER...]\n"
    "                                        write every record (that passes the filters)\n"
    "                                        to standard output in the order of the index\n"
    "                                        (the primary by default)\n"
    "  export DIR --to-sqlite OUT.db [TABLE...]\n"
    "                                        copy tables (all by default) into an SQLite\n"
    "                                        database with their types, primary keys and\n"
    "                                        indexes, then compare it row for row\n"
    "  sql DIR [\"STATEMENT...\"] [-f FILE] [--format table|csv|jsonl] [--write]\n"
    "                                        SQL over every table of DIR, each under its\n"
    "                                        own name; without a statement an interactive\n"
    "                                        shell; read-only unless --write\n"
    "  count DIR TABLE [FILTER...]           print the number of records that pass\n"
    "  explain DIR TABLE FILTER... [--json]  show how the engine answers the filters: each\n"
    "                                        condition with its level (full: from an index\n"
    "                                        alone, partial, none: records are read), its\n"
    "                                        index, estimated records and cost, and the\n"
    "                                        key ranges it reads\n"
    "  get DIR TABLE [--index NAME] [--format text|csv|jsonl] VALUE...\n"
    "                                        print the record whose leading key fields have\n"
    "                                        these values; exit 1 when there is none, 2 on\n"
    "                                        errors\n"
    "  demo DIR [--shades N] [--seed S]      create the Quor tables Shades (N rows, 5000 by\n"
    "                                        default), Codes and an empty ShadesLoc, the same\n"
    "                                        for the same seed; never overwrites tables\n"
    "\n"
    "FILTER is --filter EXPR (or --filter=EXPR, for one that begins with \"-\"), for\n"
    "example --filter \"CodeType = 'WL'\"; several must all pass. --case-insensitive\n"
    "compares texts without regard to case; with --no-partial a trailing * is a\n"
    "character, not a prefix match. A filter that does not parse or names no column\n"
    "of the table exits 2 with the engine's message.\n"
    "\n"
    "Values in CSV and JSON lines: numbers with \".\" as decimal point, dates yyyy-mm-dd,\n"
    "times hh:mm:ss.zzz, time stamps \"yyyy-mm-dd hh:mm:ss.zzz\", booleans TRUE and FALSE,\n"
    "bytes and binary BLOBs in hexadecimal, text and memos in UTF-8; an empty CSV cell\n"
    "is a null value (a quoted empty cell \"\" is an empty text).\n"
    "\n"
    "The password of an encrypted table comes from --password-file FILE or from the\n"
    "environment variable LARDER_PASSWORD, never from the command line; like all text\n"
    "it is UTF-8, and it must be text the table's code page can hold.\n";

} // namespace

// Leaves by the first return that applies, and writes only to the streams it is given, so a caller
// can capture the output in string streams. Exceptions from a command are not caught here; they
// pass through to the caller.
int RunTool(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    // Tested first because Args[0] and begin() + 1 below need at least one element. A bare call
    // counts as a usage error, so the text goes to the error stream with exit code 2.
    if (Args.empty()) {
        Err << UsageText;
        return ExitUsage;
    }
    // A reference into Args, valid for the whole call because Args belongs to the caller.
    const std::string& Command = Args[0];
    // The command functions see their own arguments from index 0: for "get data Shades 7", Command
    // is "get" and Rest is {"data", "Shades", "7"}. For a command given alone Rest is empty, and
    // the command has to deal with that itself.
    const std::vector<std::string> Rest(Args.begin() + 1, Args.end());
    // Help that was asked for is a normal result: the same text as above, but on the output stream
    // and with exit code 0. Only the first argument is looked at, so "info --help" goes to
    // RunInfo.
    if (Command == "--help" || Command == "help") {
        Out << UsageText;
        return ExitOK;
    }
    // Names are compared exactly, case included, and abbreviations are not accepted: "Create" or
    // "cre" falls through to the unknown command at the end.
    if (Command == "create")
        return RunCreate(Rest, Out, Err);
    if (Command == "info")
        return RunInfo(Rest, Out, Err);
    if (Command == "check")
        return RunCheck(Rest, Out, Err);
    if (Command == "import")
        return RunImport(Rest, Out, Err);
    // Both forms of export in the usage text arrive here, with and without --to-sqlite; the choice
    // between them is not made in this function.
    if (Command == "export")
        return RunExport(Rest, Out, Err);
    if (Command == "get")
        return RunGet(Rest, Out, Err);
    if (Command == "count")
        return RunCount(Rest, Out, Err);
    if (Command == "explain")
        return RunExplain(Rest, Out, Err);
    if (Command == "demo")
        return RunDemo(Rest, Out, Err);
    if (Command == "sql")
        return RunSql(Rest, Out, Err);
    if (Command == "repair")
        return RunRepair(Rest, Out, Err);
    // The offending word is printed before the long usage text, and the exit code is the same 2 as
    // for a missing command.
    Err << "larder-tool: unknown command '" << Command << "'\n" << UsageText;
    return ExitUsage;
}

// Uses std::cout for results and std::cerr for messages, so redirecting standard output captures
// results without the messages.
int RunTool(int argc, char** argv) {
    std::vector<std::string> Args;
    // Starts at 1 to leave out the program name; with argc 0 or 1 the list stays empty and the
    // usage text is shown.
    for (int I = 1; I < argc; ++I) Args.emplace_back(argv[I]);
    return RunTool(Args, std::cout, std::cerr);
}

} // namespace larder::tool
