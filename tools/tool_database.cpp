// larder-tool's database, arguments and password source.
#include "tools/tool_database.h"

#include <cstdlib>
#include <fstream>

#include "larder/engine.h"
#include "larder/session.h"

namespace larder::tool {

TToolDatabase::TToolDatabase(std::string Directory) : FDirectory(std::move(Directory)) {
    if (!FDirectory.empty() && FDirectory.back() != '/')
        FDirectory += '/';
    TLarderEngineManager& E = Engine();
    if (!E.FInitialized)
        E.Initialize();
    FSession = E.StartSession();
}

TToolDatabase::~TToolDatabase() { Engine().CloseSession(FSession); }

std::optional<std::string> TToolArguments::Option(const std::string& Name) const {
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
        if (A.size() > 2 && A.compare(0, 2, "--") == 0) {
            if (Contains(Flags, A)) {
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

bool ReadToolPassword(const TToolArguments& Arguments, std::optional<std::string>& Password, std::string& Error) {
    Password.reset();
    if (const auto File = Arguments.Option("--password-file")) {
        std::ifstream In(*File, std::ios::binary);
        if (!In) {
            Error = "cannot read the password file " + *File;
            return false;
        }
        std::string Line;
        std::getline(In, Line);
        while (!Line.empty() && (Line.back() == '\r' || Line.back() == '\n'))
            Line.pop_back();
        Password = Line;
        return true;
    }
    if (const char* Env = std::getenv("LARDER_PASSWORD"))
        Password = std::string(Env);
    return true;
}

} // namespace larder::tool
