// larder-tool's database, arguments and password source.
#include "tools/tool_database.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "larder/check.h"
#include "larder/engine.h"
#include "larder/errors.h"
#include "larder/platform.h"
#include "larder/session.h"
#include "larder/text.h"

namespace larder::tool {

// Provides what the commands share before they touch a table: argument parsing, the password, the
// checked directory with its engine session, and error texts in UTF-8. Text crosses between two
// encodings here: the password goes from UTF-8 to the engine's code page, and engine messages come
// back the other way, except for names the tool itself passed in. Expected input errors are
// answered as false with a message in Error, while a missing directory raises an exception.
void CheckDirectory(const std::string& Directory) {
    larder::os::TFileAttributes Attributes;
    if (!larder::os::GetFileAttributes(Directory, Attributes))
        throw std::runtime_error("the database directory '" + Directory + "' does not exist");
    if (!Attributes.IsDirectory)
        throw std::runtime_error("the database directory '" + Directory + "' is not a directory");
}

// Alternates between converting engine text and copying a given name untouched. For "cannot open
// Codes" with the name Codes, the first 12 bytes are converted, the next 5 are appended as they
// are, and the second pass finds nothing more and returns.
std::string EngineText(const std::string& CodePageText, const std::vector<std::string>& AsGiven) {
    std::string Text;
    std::size_t Pos = 0;
    for (;;) {
        // The nearest name as given, the longest where several start there.
        std::size_t Found = std::string::npos, Length = 0;
        for (const std::string& Name : AsGiven) {
            const std::size_t At = Name.empty() ? std::string::npos : CodePageText.find(Name, Pos);
            if (At < Found || (At == Found && At != std::string::npos && Name.size() > Length))
                Found = At, Length = Name.size();
        }
        // When no name is left, Found is npos and the oversized length makes substr take the whole
        // remainder.
        Text += larder::os::CodePageToUTF8(std::string_view(CodePageText).substr(Pos, Found - Pos));
        if (Found == std::string::npos)
            return Text;
        Text.append(CodePageText, Found, Length);
        Pos = Found + Length;
    }
}

std::string MessageText(const std::exception& E, const std::vector<std::string>& AsGiven) {
    // These two types carry code-page text; other exceptions are taken to be UTF-8 already, and
    // converting them again would garble them.
    if (dynamic_cast<const EDatabaseError*>(&E) != nullptr || dynamic_cast<const ETableUnreadable*>(&E) != nullptr)
        return EngineText(E.what(), AsGiven);
    return E.what();
}

std::string ErrorText(const std::exception& E, const std::string& Directory, const std::string& TableName) {
    // A name no table can have is the cause of whatever failed with it.
    const TLarderEngineManager& M = larder::Engine();
    const std::string Problem = TableNameProblem(TableName, M.FDataExtension, M.FIndexExtension, M.FBlobExtension);
    const std::string Message = MessageText(E, {Directory, TableName});
    return Problem.empty() ? Message : Message + ": " + Problem;
}

TToolDatabase::TToolDatabase(std::string Directory) : FDirectory(std::move(Directory)) {
    CheckDirectory(FDirectory);
    // "data" becomes "data/", while "data/" stays as it is; the empty test keeps back() defined.
    if (!FDirectory.empty() && FDirectory.back() != '/')
        FDirectory += '/';
    TLarderEngineManager& E = Engine();
    // The engine is shared by the process, so a second TToolDatabase only starts another session.
    if (!E.FInitialized)
        E.Initialize();
    FSession = E.StartSession();
}

TToolDatabase::~TToolDatabase() { Engine().CloseSession(FSession); }

std::optional<std::string> TToolArguments::Option(const std::string& Name) const {
    // The first match wins when an option is repeated; later values remain in Options.
    for (const auto& [Key, Value] : Options)
        if (Key == Name)
            return Value;
    return std::nullopt;
}

bool ParseArguments(const std::vector<std::string>& Args, const std::vector<std::string>& ValueOptions,
                    const std::vector<std::string>& Flags, TToolArguments& Result, std::string& Error) {
    auto Contains = [](const std::vector<std::string>& List, const std::string& Name) {
        for (const std::string& Item : List)
            if (Item == Name)
                return true;
        return false;
    };
    for (std::size_t I = 0; I < Args.size(); ++I) {
        const std::string& A = Args[I];
        // "-" and "--" are positional, and so is a text with a single dash such as "-f".
        if (A.size() > 2 && A.compare(0, 2, "--") == 0) {
            // --name=value gives a value that may itself begin with "-".
            if (const std::size_t Equals = A.find('='); Equals != std::string::npos) {
                // Splits at the first equals sign, so "--filter=A=1" gives the name "--filter" and
                // the value "A=1".
                const std::string Name = A.substr(0, Equals);
                if (!Contains(ValueOptions, Name)) {
                    Error = Contains(Flags, Name) ? "option " + Name + " takes no value" : "unknown option " + Name;
                    return false;
                }
                Result.Options.emplace_back(Name, A.substr(Equals + 1));
            } else if (Contains(Flags, A)) {
                Result.Options.emplace_back(A, std::string());
            } else if (Contains(ValueOptions, A)) {
                if (I + 1 >= Args.size()) {
                    Error = "option " + A + " needs a value";
                    return false;
                }
                Result.Options.emplace_back(A, Args[++I]);
            } else {
                Error = "unknown option " + A;
                return false;
            }
        } else {
            Result.Positional.push_back(A);
        }
    }
    return true;
}

namespace {

// The table is keyed with the digest of the password's 8-bit text, so a
// UTF-8 password must become code-page bytes before it reaches the session.
bool PasswordToCodePage(const std::string& UTF8, const std::string& Source, std::optional<std::string>& Password,
                        std::string& Error) {
    std::string Bytes;
    if (!larder::os::UTF8ToCodePage(UTF8, Bytes)) {
        Error = Source + " is not UTF-8 text or holds a character the code page " + larder::os::CodePageName() +
                " cannot hold";
        return false;
    }
    Password = std::move(Bytes);
    return true;
}

} // namespace

bool ReadToolPassword(const TToolArguments& Arguments, std::optional<std::string>& Password, std::string& Error) {
    // Stays empty if neither source is present, and the answer is still true: no password is not
    // an error.
    Password.reset();
    if (const auto File = Arguments.Option("--password-file")) {
        // A directory opens as a stream that reads nothing: it would pass for
        // an empty password.
        larder::os::TFileAttributes Attributes;
        if (larder::os::GetFileAttributes(*File, Attributes) && Attributes.IsDirectory) {
            Error = "the password file " + *File + " is a directory";
            return false;
        }
        std::ifstream In(*File, std::ios::binary);
        if (!In) {
            Error = "cannot read the password file " + *File;
            return false;
        }
        std::string Line;
        std::getline(In, Line);
        // Only bad() counts as a failure, because getline also sets failbit on an empty file,
        // which gives an empty password.
        if (In.bad()) {
            Error = "cannot read the password file " + *File;
            return false;
        }
        while (!Line.empty() && (Line.back() == '\r' || Line.back() == '\n')) Line.pop_back();
        return PasswordToCodePage(Line, "the password in " + *File, Password, Error);
    }
    if (const char* Env = std::getenv("LARDER_PASSWORD"))
        return PasswordToCodePage(Env, "the password in LARDER_PASSWORD", Password, Error);
    return true;
}

} // namespace larder::tool
