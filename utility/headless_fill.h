// The fill without a window, for scripts and servers:
//   quor-fill --fill [--database DIR] [--location CODE] [--yes]
// It opens the same data components and runs the same fill; the question is
// answered by --yes or on the terminal, progress is drawn on a terminal, and
// a summary ends the run. Exit status: 0 every row added, 1 some rows not
// added or the run refused or declined, 2 an error.
#pragma once

#include <QString>
#include <QStringList>
#include <iosfwd>
#include <optional>

namespace quor {

inline constexpr int ExitAllAdded = 0;
inline constexpr int ExitNotAllAdded = 1;
inline constexpr int ExitError = 2;

struct THeadlessOptions {
    bool Help = false;
    bool Yes = false;
    // The database directory instead of the alias's.
    std::optional<QString> Database;
    // A warehouse location code instead of the temporary location "ZZZ".
    std::optional<QString> Location;
};

// Whether the arguments ask for the headless form (--fill or --help).
bool WantsHeadless(const QStringList& Arguments);

// Parses the arguments after the program name; an unknown or incomplete one
// gives no options and the reason in Error.
std::optional<THeadlessOptions> ParseHeadlessArguments(const QStringList& Arguments, QString& Error);

extern const char* const HeadlessUsage;

// Runs the fill; In answers the question when --yes is not given, Out gets
// the summary, Err the question, the progress and errors. Terminal says
// whether Err is a terminal a person watches.
int RunHeadlessFill(const THeadlessOptions& Options, std::istream& In, std::ostream& Out, std::ostream& Err,
                    bool Terminal);

// The whole headless program: parses the arguments and runs.
int HeadlessMain(const QStringList& Arguments, std::istream& In, std::ostream& Out, std::ostream& Err);

} // namespace quor
