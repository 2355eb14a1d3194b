// larder-tool repair DIR TABLE [--schema FILE.json] [--dry-run]: puts a
// damaged table right and ends with the checker's verdict; exit 0 when the
// table checks clean, 1 when problems remain, 2 when it cannot be repaired.
#include <exception>
#include <iostream>

#include "larder/check.h"
#include "larder/errors.h"
#include "larder/session.h"
#include "tools/schema.h"
#include "tools/tool_database.h"

namespace larder::tool {

namespace {

// Takes one repair from arguments to exit code. The arguments are parsed and an optional schema
// file is loaded before the directory is opened, so a usage mistake or a bad schema ends the
// command with no table touched. The repairer then does the work, calling back into a progress
// bar, and its report is printed line by line. The bar and the failures go to the error stream,
// the report to Out, so redirected output holds the report alone.
inline constexpr int ExitNotRepaired = 2;
// Below this much work the repair is quick enough to need no bar.
inline constexpr int64_t ProgressBarFrom = 20000;
inline constexpr int ProgressBarWidth = 40;

// A bar on the error stream, redrawn when its percentage changes.
class TProgressBar {
public:
    explicit TProgressBar(std::ostream& Err) : FErr(Err) {}
    // Ends the bar's line. This also runs when Repair throws, since unwinding comes before the
    // catch block, so the error message starts on a line of its own.
    ~TProgressBar() {
        if (FShown)
            FErr << "\n";
    }
    // A copy would write a second line end when destroyed.
    TProgressBar(const TProgressBar&) = delete;
    TProgressBar& operator=(const TProgressBar&) = delete;
    void Show(int64_t Done, int64_t Total) {
        // Also keeps a Total of 0 away from the division below.
        if (Total < ProgressBarFrom)
            return;
        const int Percent = int(Done * 100 / Total);
        if (FShown && Percent == FPercent)
            return;
        FShown = true;
        FPercent = Percent;
        // Whole-number division rounds down: 5000 of 20000 is 25 percent and fills 10 of the 40
        // places, while 37 percent fills 14.
        const int Filled = Percent * ProgressBarWidth / 100;
        FErr << "\rrepairing [" << std::string(size_t(Filled), '#')
             << std::string(size_t(ProgressBarWidth - Filled), '.') << "] " << Percent << "%" << std::flush;
    }

private:
    std::ostream& FErr;
    bool FShown = false;
    int FPercent = -1;
};

} // namespace

int RunRepair(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    TToolArguments Arguments;
    std::string Error;
    // Error stays empty when parsing succeeds but the number of positional arguments is wrong; the
    // message then falls back to "expected DIR TABLE".
    if (!ParseArguments(Args, {"--schema"}, {"--dry-run"}, Arguments, Error) || Arguments.Positional.size() != 2) {
        Err << "larder-tool repair: " << (Error.empty() ? "expected DIR TABLE" : Error) << "\n"
            << "usage: larder-tool repair DIR TABLE [--schema FILE.json] [--dry-run]\n";
        return ExitUsage;
    }
    const std::string& Directory = Arguments.Positional[0];
    const std::string& Table = Arguments.Positional[1];
    TLarderTableDesign Schema;
    TLarderRepairOptions Options;
    Options.DryRun = Arguments.Flag("--dry-run");
    if (const auto SchemaFile = Arguments.Option("--schema")) {
        if (!ReadSchemaFile(*SchemaFile, Schema, Error)) {
            Err << "larder-tool repair: " << Error << "\n";
            return ExitNotRepaired;
        }
        // Options holds only a pointer, so Schema has to outlive the Repair call.
        Options.Schema = &Schema;
    }
    try {
        TToolDatabase Database(Directory);
        TLarderRepairReport Report;
        {
            // The inner block finishes the bar before the report is printed. Options.Progress
            // refers to Bar and must not be called after the block.
            TProgressBar Bar(Err);
            Options.Progress = [&Bar](int64_t Done, int64_t Total) { Bar.Show(Done, Total); };
            Report = TLarderTableRepairer(Database.GetSessionManager(), Database.GetDirectory(), Table).Repair(Options);
        }
        const std::string Would = Options.DryRun ? "would be done: " : "";
        for (const std::string& Line : Report.Actions) Out << Would << EngineText(Line, {Directory, Table}) << "\n";
        for (const std::string& Line : Report.Duplicates)
            Out << "duplicate: " << EngineText(Line, {Directory, Table}) << "\n";
        for (const std::string& Line : Report.Verdict.Problems) Out << EngineText(Line, {Directory, Table}) << "\n";
        // The report may list fewer problems than it counted: 150 counted and 100 listed gives
        // "... and 50 more problems".
        if (Report.Verdict.ProblemCount > Report.Verdict.Problems.size())
            Out << "... and " << Report.Verdict.ProblemCount - Report.Verdict.Problems.size() << " more problems\n";
        if (Report.BackupKept)
            Out << "the copy of the table before the repair is kept in its " << RepairBackupSuffix << " files\n";
        if (Report.Verdict.Clean()) {
            Out << "table " << Table << ": "
                << (Report.Actions.empty() ? "no problems found, nothing to repair" : "repaired, no problems found")
                << "\n";
            return ExitOK;
        }
        Out << "table " << Table << ": " << Report.Verdict.ProblemCount << " problem"
            << (Report.Verdict.ProblemCount == 1 ? "" : "s") << (Options.DryRun ? "" : " left") << "\n";
        return ExitFailed;
    } catch (const std::exception& E) {
        Err << "larder-tool repair: cannot repair the table: " << ErrorText(E, Directory, Table) << "\n";
        return ExitNotRepaired;
    }
}

} // namespace larder::tool
