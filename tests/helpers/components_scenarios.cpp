// Scenarios of table components in a helper process: they open the Quor
// tables of a directory through a session and a database of their own.
#include <memory>
#include <string>

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "tests/helpers/scenarios.h"

namespace larder::test {
namespace {

// Codes of Args[0], open on its primary index.
std::unique_ptr<TLarderTable> OpenCodes(const std::vector<std::string>& Args) {
    auto Codes = std::make_unique<TLarderTable>();
    Codes->SetTableName(Args.at(0) + "/Codes");
    Codes->Open();
    return Codes;
}

} // namespace
} // namespace larder::test

using namespace larder;
using namespace larder::test;

// Args: directory, code type, code. Posts one Codes row.
LARDER_SCENARIO(components_post) {
    auto Codes = OpenCodes(Args);
    Codes->Insert();
    Codes->FieldByName("CodeType").SetAsString(Args.at(1));
    Codes->FieldByName("Code").SetAsString(Args.at(2));
    Codes->Post();
    return 0;
}

// Args: directory, code type, code. Exit 0 when FindKey finds the row, 1 when not.
LARDER_SCENARIO(components_find) {
    auto Codes = OpenCodes(Args);
    return Codes->FindKey({Args.at(1), Args.at(2)}) ? 0 : 1;
}
