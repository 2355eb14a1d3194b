// larder-tool import DIR TABLE FILE.csv: appends the rows of a CSV file
// through the cursor, as any program would (new record, its fields, append),
// so every row takes the table's locks and passes the engine's checks.
#include <fstream>
#include <iostream>
#include <set>

#include "larder/errors.h"
#include "larder/platform.h"
#include "larder/text.h"
#include "tools/csv.h"
#include "tools/field_values.h"
#include "tools/tool_database.h"
#include "tools/tool_table.h"

namespace larder::tool {

namespace {

constexpr const char* ImportUsage =
    "usage: larder-tool import DIR TABLE FILE.csv [--exclusive] [--on-error stop|skip] [--password-file FILE]\n";
// Width of the progress bar in characters.
constexpr int ProgressWidth = 40;

// A row that cannot be added; the message says why.
class ERowRejected : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A bar on the terminal, redrawn when the percentage changes.
class TProgress {
public:
    // A total of 0 or less switches the bar off for good. That covers the -1 used for an input of
    // unknown size, and it keeps Update from dividing by zero.
    TProgress(std::ostream& Err, bool Shown, std::streamoff Total)
        : FErr(Err),
          FShown(Shown && Total > 0),
          FTotal(Total) {}
    // Ends the bar's line on the early returns of RunImport too, which do not call Finish
    // themselves.
    ~TProgress() { Finish(); }
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

    void Update(std::streamoff Done, long Rows) {
        if (!FShown || Done < 0)
            return;
        // Capped at 100 because a file that grows during the import can be read past the size
        // measured at the start.
        const int Percent = static_cast<int>(std::min<std::streamoff>(100, Done * 100 / FTotal));
        if (Percent == FPercent)
            return;
        FPercent = Percent;
        // At 370 of 1000 bytes the percentage is 37, and 37 * 40 / 100 gives 14 filled characters
        // and 26 blanks.
        const int Filled = Percent * ProgressWidth / 100;
        // The carriage return goes back to the start of the line, so each drawing overwrites the
        // last one. The line never gets shorter within a drawing run, as both numbers only grow.
        FErr << "\r[" << std::string(static_cast<std::size_t>(Filled), '#')
             << std::string(static_cast<std::size_t>(ProgressWidth - Filled), ' ') << "] " << Percent << "% " << Rows
             << " rows" << std::flush;
        FDrawn = true;
    }
    // Ends the bar's line, so that messages start on a line of their own.
    void Finish() {
        if (FDrawn)
            FErr << "\n" << std::flush;
        FDrawn = false;
        // Forgetting the percentage makes the next Update draw a fresh bar below the message, even
        // if the percentage has not changed.
        FPercent = -1;
    }

private:
    std::ostream& FErr;
    bool FShown;
    std::streamoff FTotal;
    int FPercent = -1;
    bool FDrawn = false;
};

} // namespace

int RunImport(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    TToolArguments Arguments;
    std::string Error;
    if (!ParseArguments(Args, {"--on-error", "--password-file"}, {"--exclusive"}, Arguments, Error) ||
        Arguments.Positional.size() != 3) {
        Err << "larder-tool import: " << (Error.empty() ? "expected DIR TABLE FILE.csv" : Error) << "\n" << ImportUsage;
        return ExitUsage;
    }
    const std::string OnError = Arguments.Option("--on-error").value_or("stop");
    if (OnError != "stop" && OnError != "skip") {
        Err << "larder-tool import: --on-error takes stop or skip, not '" << OnError << "'\n" << ImportUsage;
        return ExitUsage;
    }
    const bool SkipBadRows = OnError == "skip";
    const std::string& Directory = Arguments.Positional[0];
    const std::string& TableName = Arguments.Positional[1];
    const std::string& FileName = Arguments.Positional[2];

    // "-" is standard input; a pipe or FIFO is read as it comes, without a
    // size (and so without a progress bar).
    std::ifstream File;
    if (FileName != "-") {
        // Binary mode keeps line ends untranslated, so that positions in the stream can be
        // compared with the size in bytes.
        File.open(FileName, std::ios::binary);
        if (!File) {
            Err << "larder-tool import: cannot read the file " << FileName << "\n";
            return ExitFailed;
        }
    }
    std::istream& In = FileName == "-" ? std::cin : File;
    std::streamoff FileSize = -1;
    // The size is found by seeking to the end and back. Where seeking fails, as on a pipe,
    // FileSize stays -1 and the progress bar stays off.
    if (FileName != "-" && In.seekg(0, std::ios::end)) {
        FileSize = In.tellg();
        In.seekg(0, std::ios::beg);
    }
    // A failed seek leaves the stream in an error state in which every later read would fail, so
    // the state is reset before the reader starts.
    In.clear();
    std::optional<std::string> Password;
    if (!ReadToolPassword(Arguments, Password, Error)) {
        Err << "larder-tool import: " << Error << "\n";
        return ExitFailed;
    }

    // The counters, like Progress below, are declared outside the try block because the handlers
    // and the final summary still need them.
    long Added = 0, Rejected = 0;
    bool Stopped = false;
    // The bar is drawn only if Err really is the process's standard error and that is a terminal;
    // a redirected or substituted stream gets plain messages.
    TProgress Progress(Err, &Err == &std::cerr && larder::os::StandardErrorIsTerminal(), FileSize);
    try {
        TToolSession Session(Directory, Password);
        TLarderCursor& Cursor = Session.OpenTable(TableName, Arguments.Flag("--exclusive"));

        TCsvReader Reader(In);
        const auto Header = Reader.ReadRecord();
        if (!Header) {
            Err << "larder-tool import: " << FileName << " is empty; its first row must name the fields\n";
            return ExitFailed;
        }
        std::vector<const TLarderFieldDefinition*> Columns;
        std::set<uint16_t> Seen;
        for (std::size_t I = 0; I < Header->size(); ++I) {
            std::string Name = (*Header)[I].Text;
            // The mark is three bytes at the very start of the file, so only the first column can
            // carry it. Left in place, it would become part of the field name and the lookup would
            // fail.
            if (I == 0 && Name.compare(0, 3, "\xEF\xBB\xBF") == 0)
                Name.erase(0, 3); // a byte-order mark some programs write
            std::string CodePageName;
            const TLarderFieldDefinition* Field = nullptr;
            // A name the code page cannot hold cannot belong to a field either, so Field stays
            // null and the message about an unknown field covers both cases.
            if (larder::os::UTF8ToCodePage(Name, CodePageName))
                Field = FindCursorField(Cursor, CodePageName);
            if (Name.empty()) {
                Err << "larder-tool import: " << FileName << ": column " << I + 1
                    << " of the header has no field name\n";
                return ExitFailed;
            }
            if (Field == nullptr) {
                Err << "larder-tool import: " << FileName << ": the table " << TableName << " has no field '" << Name
                    << "'\n";
                return ExitFailed;
            }
            // Compared by field number, not by name, so two spellings that lead to the same field
            // are caught as well.
            if (!Seen.insert(Field->FieldNum).second) {
                Err << "larder-tool import: " << FileName << ": the field '" << Name
                    << "' is named twice in the header\n";
                return ExitFailed;
            }
            Columns.push_back(Field);
        }

        // One record buffer serves all rows; Init prepares it anew for each, so fields the header
        // does not name do not keep values from the row before.
        TToolRecord Record(Cursor);
        while (auto Row = Reader.ReadRecord()) {
            // A blank line is no row.
            if (Row->size() == 1 && (*Row)[0].Null && Columns.size() > 1)
                continue;
            // Read before the row is processed, so both handlers below can name the line on which
            // this record stands.
            const std::size_t Line = Reader.RecordLine();
            try {
                // Checked before any cell is used, because the loop below indexes the row by the
                // number of columns.
                if (Row->size() != Columns.size())
                    throw ERowRejected("the row has " + std::to_string(Row->size()) + " cells, the header " +
                                       std::to_string(Columns.size()));
                Record.Init();
                for (std::size_t I = 0; I < Columns.size(); ++I) {
                    TCsvCell& Cell = (*Row)[I];
                    // No type has an empty value (an empty text is stored blank), so a
                    // quoted empty cell of a program that quotes everything is null too.
                    const bool Null = Cell.Null || Cell.Text.empty();
                    try {
                        // Moved, so a large text is freed as soon as it is stored.
                        Record.PutText(*Columns[I],
                                       Null ? std::nullopt : std::optional<std::string>(std::move(Cell.Text)));
                    } catch (const EFieldValueError& E) {
                        // EFieldValueError does not know the field, so its name is added here and
                        // the error turned into a rejection of this row alone.
                        throw ERowRejected("field '" + FieldNameText(*Columns[I]) + "': " + E.what());
                    }
                }
                // The order matters: the BLOB contents must still be there when the record is
                // appended, and the row counts as added only once the append has not thrown.
                Cursor.AppendRecord(Record.Data());
                Record.FreeBlobs();
                ++Added;
            } catch (const ERowRejected& E) {
                Progress.Finish();
                Err << "larder-tool import: " << FileName << " line " << Line << ": " << E.what() << "\n";
                ++Rejected;
            } catch (const ELarderEngineError& E) {
                Progress.Finish();
                Err << "larder-tool import: " << FileName << " line " << Line << ": "
                    << MessageText(E, {Directory, TableName}) << "\n";
                ++Rejected;
            }
            // In stop mode the first rejected row ends the loop. The rows appended before it are
            // not taken back, and the summary reports them as added.
            if (Rejected > 0 && !SkipBadRows) {
                Stopped = true;
                break;
            }
            // At the end of the input the position may come back as -1, which Update ignores.
            Progress.Update(In.tellg(), Added);
        }
    } catch (const ECsvError& E) {
        Progress.Finish();
        Err << "larder-tool import: " << FileName << ": " << E.what() << "\n";
        // A CSV error ends the import even with --on-error skip, since it is raised by the reader
        // and not by a single row's values.
        Stopped = true;
    } catch (const std::exception& E) {
        // Any other exception, such as a failure to open the table, also ends the run, but the
        // counts are still printed so the user knows how many rows went in.
        Progress.Finish();
        Err << "larder-tool import: " << ErrorText(E, Directory, TableName) << "\n";
        Out << Added << " rows added to " << TableName << ", " << Rejected << " rejected\n";
        return ExitFailed;
    }
    Progress.Finish();
    Out << Added << " rows added to " << TableName << ", " << Rejected << " rejected"
        << (Stopped ? "; the import stopped there" : "") << "\n";
    // Rows rejected in skip mode do not make the run a failure; only a stop does. A script that
    // must notice skipped rows has to read the summary.
    return Stopped ? ExitFailed : ExitOK;
}

} // namespace larder::tool
