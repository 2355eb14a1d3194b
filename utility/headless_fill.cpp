// The headless fill: arguments, the terminal's question and progress bar,
// and the summary.
#include "utility/headless_fill.h"

#include <chrono>
#include <cmath>
#include <iomanip>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>

#include "larder/platform.h"
#include "utility/quor_application.h"
#include "utility/quor_data.h"
#include "utility/shade_fill.h"

namespace quor {

// Runs the shade fill from a command line. HeadlessMain turns the arguments into options, answers
// help and parse errors itself, and hands everything else to RunHeadlessFill. That opens the data,
// builds a TTerminalFeedback around the caller's streams and gives both to FillShadeLocations,
// which calls back for the question, the notes and the progress. The summary and requested help go
// to Out and the rest to Err, so a script can capture the result apart from the bar. Each path
// ends in one of the three exit statuses.
const char* const HeadlessUsage = "usage: quor-fill [--fill [--database DIR] [--location CODE] [--yes]] [--help]\n"
                                  "\n"
                                  "Without arguments Quor Fill opens its window.\n"
                                  "\n"
                                  "  --fill           fill ShadesLoc from Shades without a window: one row per\n"
                                  "                   Shades row, all in one warehouse location\n"
                                  "  --database DIR   the database directory (default: the alias Quor of the\n"
                                  "                   user's settings, ~/.config/Larder/Alias.conf)\n"
                                  "  --location CODE  an existing warehouse location (a Codes row of type WL);\n"
                                  "                   without it the temporary location ZZZ is created and used\n"
                                  "  --yes            start without asking\n"
                                  "  --help           this text\n"
                                  "\n"
                                  "The fill refuses to run when ShadesLoc holds rows already. It ends with a\n"
                                  "summary; exit status 0 when every row was added, 1 when some were not or\n"
                                  "the fill did not run, 2 on an error.\n";

namespace {

using TClock = std::chrono::steady_clock;

// The terminal's side of the fill: the question on the terminal, notes on
// the error stream and, for a person watching, a bar with the rate and the
// time left, drawn again when its percentage moves.
class TTerminalFeedback : public TFillFeedback {
public:
    // The streams are kept as references, so they must outlive this object.
    TTerminalFeedback(bool Yes, std::istream& In, std::ostream& Err, bool Terminal)
        : FYes(Yes),
          FIn(In),
          FErr(Err),
          FTerminal(Terminal) {}

    // No is the default: an empty line, end of input or any first character other than y or Y
    // declines, even a leading blank. With --yes the question is not even printed.
    bool Confirm(const QString& Message) override {
        if (FYes)
            return true;
        // The flush puts the question on the screen before the read blocks.
        FErr << Message.toStdString() << " [y/N] " << std::flush;
        std::string Answer;
        // At end of input nobody has pressed Enter, so the line break is written here to keep
        // later output off the question's line.
        if (!std::getline(FIn, Answer))
            FErr << "\n";
        return !Answer.empty() && (Answer[0] == 'y' || Answer[0] == 'Y');
    }
    void Inform(const QString& Message) override { FErr << Message.toStdString() << "\n"; }
    // The clock for the rate starts here, so this call has to come before the first step.
    void SetTotalParts(int Parts) override {
        FTotal = Parts;
        FStart = TClock::now();
    }
    void SetPartsComplete(int Parts) override {
        // Back to zero at the end of the run: the bar is done.
        if (Parts == 0 && FDrawn) {
            // Draw leaves the cursor on the bar's line; this ends that line. FDrawn keeps an empty
            // line out of the output when no bar was drawn, as when Err is not a terminal.
            FErr << "\n";
            FDrawn = false;
        }
        FDone = Parts;
    }
    void IncPartsByOne() override {
        ++FDone;
        // The product is taken in 64 bits because 100 * FDone would overflow an int beyond about
        // 21 million rows.
        const int Percent = FTotal > 0 ? static_cast<int>(100LL * FDone / FTotal) : 0;
        // With 1000 rows the percentage moves every tenth row, so the bar is drawn about a hundred
        // times, not a thousand. The second test makes sure the last row is shown even if the
        // percentage stays the same.
        if (FTerminal && (Percent != FPercent || FDone == FTotal)) {
            FPercent = Percent;
            Draw();
        }
    }

private:
    // Builds the whole line in memory and writes it over the previous one, starting with a
    // carriage return. For 250 of 1000 rows after 5 seconds it shows 7 marks and 23 dots (7.5
    // rounded down), 25%, 50 rows/s and 0:15 left.
    void Draw() {
        constexpr int Width = 30;
        const int Filled = FTotal > 0 ? static_cast<int>(static_cast<long long>(Width) * FDone / FTotal) : 0;
        const double Seconds = std::chrono::duration<double>(TClock::now() - FStart).count();
        const double Rate = Seconds > 0 ? FDone / Seconds : 0;
        std::ostringstream Line;
        Line << "\r[" << std::string(static_cast<size_t>(Filled), '#')
             << std::string(static_cast<size_t>(Width - Filled), '.') << "] " << std::setw(3) << FPercent << "% "
             << FDone << "/" << FTotal;
        // Without a rate there is nothing to divide by, so the time left is omitted.
        if (Rate > 0) {
            const long Left = std::lround((FTotal - FDone) / Rate);
            // The zero fill stays set on the stream, which is harmless only because the
            // percentage, padded with blanks, is written earlier and Line is new for each drawing.
            Line << "  " << std::lround(Rate) << " rows/s  " << Left / 60 << ":" << std::setw(2) << std::setfill('0')
                 << Left % 60 << " left";
        }
        // The trailing blanks cover what a slightly longer previous line left behind.
        FErr << Line.str() << "   " << std::flush;
        FDrawn = true;
    }

    bool FYes;
    std::istream& FIn;
    std::ostream& FErr;
    bool FTerminal;
    int FTotal = 0;
    int FDone = 0;
    // No real percentage is -1, so the first step draws the bar even at 0%.
    int FPercent = -1;
    bool FDrawn = false;
    TClock::time_point FStart = TClock::now();
};

void PrintSummary(const TFillResult& Result, std::ostream& Out) {
    Out << "Location: warehouse " << Result.Warehouse << ", bay " << Result.Bay << ", location " << Result.Location
        << "\n"
        << "Rows added: " << Result.Added << "\n"
        << "Rows not added: " << Result.NotAdded << "\n";
    if (Result.NotAdded > 0)
        Out << "First error: " << Result.FirstError.toStdString() << "\n";
}

} // namespace

// Other options alone do not count: with just --yes or --database, main opens the window.
bool WantsHeadless(const QStringList& Arguments) {
    for (const QString& Argument : Arguments)
        if (Argument == QLatin1String("--fill") || Argument == QLatin1String("--help") ||
            Argument == QLatin1String("-h"))
            return true;
    return false;
}

std::optional<THeadlessOptions> ParseHeadlessArguments(const QStringList& Arguments, QString& Error) {
    THeadlessOptions Options;
    bool Fill = false;
    for (qsizetype I = 0; I < Arguments.size(); ++I) {
        const QString& Argument = Arguments[I];
        const auto Value = [&](std::optional<QString>& Target) {
            if (I + 1 >= Arguments.size() || Arguments[I + 1].isEmpty()) {
                Error = QStringLiteral("%1 needs a value").arg(Argument);
                return false;
            }
            Target = Arguments[++I];
            return true;
        };
        if (Argument == QLatin1String("--help") || Argument == QLatin1String("-h"))
            Options.Help = true;
        else if (Argument == QLatin1String("--fill"))
            Fill = true;
        else if (Argument == QLatin1String("--yes") || Argument == QLatin1String("-y"))
            Options.Yes = true;
        else if (Argument == QLatin1String("--database")) {
            if (!Value(Options.Database))
                return std::nullopt;
        } else if (Argument == QLatin1String("--location")) {
            if (!Value(Options.Location))
                return std::nullopt;
        } else {
            Error = QStringLiteral("unknown argument %1").arg(Argument);
            return std::nullopt;
        }
    }
    // This is reached even though WantsHeadless saw --fill when that word was consumed as a value,
    // as in "--database --fill".
    if (!Fill && !Options.Help) {
        Error = QStringLiteral("--fill is missing");
        return std::nullopt;
    }
    return Options;
}

int RunHeadlessFill(const THeadlessOptions& Options, std::istream& In, std::ostream& Out, std::ostream& Err,
                    bool Terminal) {
    try {
        TQuorData Data;
        // The callback chooses the directory; the alias is looked up only when --database is
        // absent, so a machine without the alias can still run the fill.
        Data.Open([&](larder::TLarderDatabase& Database) {
            if (Options.Database)
                Database.SetDirectory(Options.Database->toStdString());
            else
                SetDirectoryFromAlias(Database);
        });
        TLocationChoice Choice;
        if (Options.Location) {
            Choice.Text = *Options.Location;
            Choice.Value = Options.Location->toStdString();
        }
        TTerminalFeedback Feedback(Options.Yes, In, Err, Terminal);
        const TFillResult Result = FillShadeLocations(Data, Choice, Feedback);
        // Only a completed run goes on to the summary; a declined or refused one returns here with
        // status 1.
        switch (Result.Outcome) {
        case foDeclined: Err << "Nothing was changed.\n"; return ExitNotAllAdded;
        case foRefused: return ExitNotAllAdded;
        case foCompleted: break;
        }
        // The window passes a vanished code in silence; a script is told.
        if (Options.Location && Result.Location != Options.Location->toStdString())
            Err << "There is no warehouse location " << Options.Location->toStdString() << "; the rows went to "
                << TemporaryLocation << ".\n";
        PrintSummary(Result, Out);
        return Result.NotAdded == 0 ? ExitAllAdded : ExitNotAllAdded;
    } catch (...) {
        Err << "quor-fill: " << ExceptionText(std::current_exception()).toStdString() << "\n";
        return ExitError;
    }
}

int HeadlessMain(const QStringList& Arguments, std::istream& In, std::ostream& Out, std::ostream& Err) {
    QString Error;
    const auto Options = ParseHeadlessArguments(Arguments, Error);
    if (!Options) {
        Err << "quor-fill: " << Error.toStdString() << "\n" << HeadlessUsage;
        return ExitError;
    }
    // Help is checked after the whole line has parsed, so an unknown argument beside --help is
    // still an error.
    if (Options->Help) {
        Out << HeadlessUsage;
        return ExitAllAdded;
    }
    return RunHeadlessFill(*Options, In, Out, Err, larder::os::StandardErrorIsTerminal());
}

} // namespace quor
