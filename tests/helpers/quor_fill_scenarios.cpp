// A second user of a Quor database while Quor Fill runs: it adds Codes and
// ShadesLoc rows when told to, one command line at a time.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/components/table.h"
#include "tests/helpers/scenarios.h"

using namespace larder;

// Args: directory. Prints "ready", then per input line
//   code TYPE CODE                    adds a Codes row
//   shdloc MANCODE ITEMCODE LOCATION  adds a ShadesLoc row (TypeCode T, Shade S1)
// and answers "ok" or "error <text>"; ends at the end of its input.
LARDER_SCENARIO(quor_fill_writer) {
    const auto Open = [&](const char* Name) {
        auto Table = std::make_unique<TLarderTable>();
        Table->SetTableName(Args.at(0) + "/" + Name);
        Table->Open();
        return Table;
    };
    auto Codes = Open("Codes");
    auto ShadesLoc = Open("ShadesLoc");
    std::cout << "ready" << std::endl;
    for (std::string Line; std::getline(std::cin, Line);) {
        std::istringstream Words(Line);
        std::string Command, A, B, C;
        Words >> Command >> A >> B >> C;
        TLarderTable& Table = Command == "code" ? *Codes : *ShadesLoc;
        try {
            Table.Insert();
            if (Command == "code") {
                Table.FieldByName("CodeType").SetAsString(A);
                Table.FieldByName("Code").SetAsString(B);
            } else {
                const std::pair<const char*, std::string> Values[] = {
                    {"ManCode", A},   {"ItemCode", B}, {"TypeCode", "T"}, {"Shade", "S1"},
                    {"Warehouse", C}, {"Bay", C},      {"Location", C},   {"InStock", "7"}};
                for (const auto& [Name, Value] : Values) Table.FieldByName(Name).SetAsString(Value);
            }
            Table.Post();
            std::cout << "ok" << std::endl;
        } catch (const std::exception& E) {
            Table.Cancel();
            std::cout << "error " << E.what() << std::endl;
        }
    }
    return 0;
}
