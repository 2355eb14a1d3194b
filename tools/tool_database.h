// The database larder-tool works in: one directory, one session of the
// engine, and the password a command was given.
#pragma once

#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "larder/database.h"

namespace larder::tool {

// Raises std::runtime_error unless the database directory exists.
void CheckDirectory(const std::string& Directory);

// The engine's texts (its messages, the checker's lines) hold names in the
// code page; in UTF-8 for output. The names the engine was given as the tool
// got them (the table's, the directory's) stay as they are.
std::string EngineText(const std::string& CodePageText, const std::vector<std::string>& AsGiven);
// The message of a failure in UTF-8: the engine's converted, the tool's own
// as they are.
std::string MessageText(const std::exception& E, const std::vector<std::string>& AsGiven);
// The text of a failure in the directory; a refused table name also says
// why it is refused.
std::string ErrorText(const std::exception& E, const std::string& Directory, const std::string& TableName);

class TToolDatabase : public TLarderTableOwner {
public:
    // Starts the engine when needed and a session of its own; the directory
    // must exist.
    explicit TToolDatabase(std::string Directory);
    ~TToolDatabase() override;
    TToolDatabase(const TToolDatabase&) = delete;
    TToolDatabase& operator=(const TToolDatabase&) = delete;

    std::string GetDirectory() const override { return FDirectory; }
    std::string GetProperDatabaseName() const override { return FDirectory; }
    TLarderSessionManager& GetSessionManager() override { return *FSession; }

private:
    std::string FDirectory;
    TLarderSessionManager* FSession = nullptr;
};

// A command's arguments: positional ones in order, options by name. Options
// take one value each; Flags names the options that take none.
struct TToolArguments {
    std::vector<std::string> Positional;
    std::vector<std::pair<std::string, std::string>> Options;
    std::optional<std::string> Option(const std::string& Name) const;
    bool Flag(const std::string& Name) const { return Option(Name).has_value(); }
};
// A value option may also be given as --name=value. False with a message in
// Error for an unknown option or a missing value.
bool ParseArguments(const std::vector<std::string>& Args, const std::vector<std::string>& ValueOptions,
                    const std::vector<std::string>& Flags, TToolArguments& Result, std::string& Error);

// The password from --password-file (its first line) or else from the
// environment variable LARDER_PASSWORD; never from the command line. Given
// in UTF-8, answered in the code page. False with a message when the file
// cannot be read or the text has no form in the code page.
bool ReadToolPassword(const TToolArguments& Arguments, std::optional<std::string>& Password, std::string& Error);

// The commands; each answers the process exit code.
int RunCreate(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
int RunInfo(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
int RunCheck(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
int RunImport(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
int RunExport(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
int RunGet(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
int RunCount(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
int RunExplain(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
int RunDemo(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
int RunSql(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
// export DIR --to-sqlite OUT.db [TABLE...]
int RunExportToSqlite(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
int RunRepair(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

// Exit codes.
inline constexpr int ExitOK = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 2;

} // namespace larder::tool
