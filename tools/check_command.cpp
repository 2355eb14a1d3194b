// larder-tool check DIR TABLE: one line per problem; exit 0 clean, 1 with
// problems, 2 when the table cannot be opened.
#include <exception>

#include "larder/check.h"
#include "larder/engine.h"
#include "larder/errors.h"
#include "larder/session.h"
#include "tools/tool_database.h"

namespace larder::tool {

// Exit code of a table that cannot be opened at all.
inline constexpr int ExitUnreadable = 2;

// Parses the arguments, reads the password, opens the directory and runs one verification, whose
// outcome picks the exit code. Lines go to Out only after Verify has returned, so an exception
// thrown by it leaves Out empty and shows on Err alone.
int RunCheck(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    TToolArguments Arguments;
    std::string Error;
    // When parsing succeeds but the number of names is wrong, Error is still empty and the message
    // falls back to the expected form.
    if (!ParseArguments(Args, {"--password-file"}, {}, Arguments, Error) || Arguments.Positional.size() != 2) {
        Err << "larder-tool check: " << (Error.empty() ? "expected DIR TABLE" : Error) << "\n"
            << "usage: larder-tool check DIR TABLE [--password-file FILE]\n";
        return ExitUsage;
    }
    std::optional<std::string> Password;
    // A password that cannot be read gives 2, because 1 would tell a calling script that the table
    // was checked and has problems.
    if (!ReadToolPassword(Arguments, Password, Error)) {
        Err << "larder-tool check: " << Error << "\n";
        return ExitUnreadable;
    }
    try {
        TToolDatabase Database(Arguments.Positional[0]);
        // An empty password counts as no password and is not added to the session manager.
        if (Password && !Password->empty())
            Database.GetSessionManager().AddPassword(*Password);
        TLarderTableVerifier Verifier(Database.GetSessionManager(), Database.GetDirectory(), Arguments.Positional[1]);
        const TTableCheckResult Result = Verifier.Verify();
        for (const std::string& Line : Result.Problems)
            Out << EngineText(Line, {Arguments.Positional[0], Arguments.Positional[1]}) << "\n";
        // The stored lines can be fewer than the problems counted: with 120 counted and 100
        // stored, this prints 20 more. The comparison also keeps the subtraction from going below
        // zero.
        if (Result.ProblemCount > Result.Problems.size())
            Out << "... and " << Result.ProblemCount - Result.Problems.size() << " more problems\n";
        if (Result.Clean()) {
            Out << "table " << Arguments.Positional[1] << ": no problems found\n";
            return ExitOK;
        }
        Out << "table " << Arguments.Positional[1] << ": " << Result.ProblemCount << " problem"
            << (Result.ProblemCount == 1 ? "" : "s") << "\n";
        return ExitFailed;
    } catch (const ETableUnreadable& E) {
        // This handler has to stand before the general one, which would otherwise take the error
        // and lose the words that say the table could not be opened.
        Err << "larder-tool check: cannot open the table: "
            << ErrorText(E, Arguments.Positional[0], Arguments.Positional[1]) << "\n";
        return ExitUnreadable;
    } catch (const std::exception& E) {
        // Whatever else a damaged table provokes is reported, never let through.
        Err << "larder-tool check: " << ErrorText(E, Arguments.Positional[0], Arguments.Positional[1]) << "\n";
        return ExitUnreadable;
    }
}

} // namespace larder::tool
