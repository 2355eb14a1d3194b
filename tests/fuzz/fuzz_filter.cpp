// The filter parser, verifier, optimizer and evaluator on a small table:
// each input is one filter text given to count, explain and export.
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"

namespace {

// Runs arbitrary filter texts through the commands of the tool against one table of four rows. The
// initializer writes the schema and the rows to the work directory, then creates and fills the
// table T, which the inputs after that reuse. The exit codes of the filter commands are ignored,
// so a rejected filter is a normal outcome.
constexpr const char* Schema = R"({"fields": [
  {"name": "Name", "type": "VARCHAR", "length": 20},
  {"name": "Qty", "type": "INTEGER"},
  {"name": "Price", "type": "DECIMAL", "decimals": 2},
  {"name": "Day", "type": "DATE"},
  {"name": "Note", "type": "MEMO"}],
 "indexes": [{"name": "ByName", "fields": ["Name"], "unique": true},
             {"name": "ByQty", "fields": ["Qty"]}]})";

// The empty cells in Qty, Day and Note and the repeated 7 give filters missing values and equal
// keys in ByQty to work on.
constexpr const char* Rows = "Name,Qty,Price,Day,Note\n"
                             "apple,3,1.25,2024-01-02,red\n"
                             "Banana,7,0.50,2023-12-31,\n"
                             "cherry,,12.00,,\"dark, sweet\"\n"
                             "date,7,3.10,2024-02-29,dried\n";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace larder::fuzz;
    const std::string& Directory = WorkDirectory();
    WriteFile(Directory + "/schema.json", Schema, std::char_traits<char>::length(Schema));
    WriteFile(Directory + "/rows.csv", Rows, std::char_traits<char>::length(Rows));
    // Import needs the table that create makes. A failure of either stops the run, since without
    // rows the filters would reach little of the evaluator.
    if (Tool({"create", Directory, "T", "--schema", Directory + "/schema.json"}) != 0 ||
        Tool({"import", Directory, "T", Directory + "/rows.csv"}) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace larder::fuzz;
    const std::string& Directory = WorkDirectory();
    // Joined with = into one argument, a filter that begins with dashes cannot pass for another
    // option. The explicit size keeps zero bytes in the text.
    const std::string Filter = "--filter=" + std::string(reinterpret_cast<const char*>(Data), Size);
    Tool({"count", Directory, "T", Filter});
    Tool({"count", Directory, "T", Filter, "--case-insensitive"});
    Tool({"explain", Directory, "T", Filter});
    Tool({"export", Directory, "T", "--index", "ByQty", Filter});
    return 0;
}
