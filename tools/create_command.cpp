// larder-tool create DIR TABLE --schema FILE.json
#include "larder/errors.h"
#include "larder/session.h"
#include "larder/table_design.h"
#include "tools/json.h"
#include "tools/schema.h"
#include "tools/tool_database.h"

namespace larder::tool {

// Everything that can be refused from the arguments, the schema file and the password is settled
// before the database is opened, so those refusals create no table. Apart from wrong usage, each
// failure returns ExitFailed.
int RunCreate(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    TToolArguments Arguments;
    std::string Error;
    if (!ParseArguments(Args, {"--schema", "--password-file"}, {}, Arguments, Error) ||
        Arguments.Positional.size() != 2 || !Arguments.Option("--schema")) {
        Err << "larder-tool create: " << (Error.empty() ? "expected DIR TABLE --schema FILE.json" : Error) << "\n"
            << "usage: larder-tool create DIR TABLE --schema FILE.json [--password-file FILE]\n";
        return ExitUsage;
    }
    TLarderTableDesign Design;
    // The schema is read before the password is judged, because only the finished Design tells
    // whether the table is encrypted. The option is known to be present here, as the usage check
    // above returned without it.
    if (!ReadSchemaFile(*Arguments.Option("--schema"), Design, Error)) {
        Err << "larder-tool create: " << Error << "\n";
        return ExitFailed;
    }
    std::optional<std::string> Password;
    if (!ReadToolPassword(Arguments, Password, Error)) {
        Err << "larder-tool create: " << Error << "\n";
        return ExitFailed;
    }
    // A missing password and an empty one are refused alike. This check is also what allows
    // Password to be dereferenced below.
    if (Design.Encrypted && (!Password || Password->empty())) {
        Err << "larder-tool create: an encrypted table needs a password (--password-file FILE or LARDER_PASSWORD)\n";
        return ExitFailed;
    }
    try {
        TToolDatabase Database(Arguments.Positional[0]);
        // The password goes both into the design and to the session manager, before CreateTable
        // runs. For a table that is not encrypted, a given password is read but not used.
        if (Design.Encrypted) {
            Design.Password = *Password;
            Database.GetSessionManager().AddPassword(*Password);
        }
        CreateTable(Database, Arguments.Positional[1], Design);
        Out << "created table " << Arguments.Positional[1] << " in " << Database.GetDirectory() << "\n";
    } catch (const std::exception& E) {
        Err << "larder-tool create: " << ErrorText(E, Arguments.Positional[0], Arguments.Positional[1]) << "\n";
        return ExitFailed;
    }
    return ExitOK;
}

} // namespace larder::tool
