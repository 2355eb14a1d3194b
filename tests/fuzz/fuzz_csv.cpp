// The CSV reader of larder-tool: any input ends in records or an ECsvError,
// and records written out again read back the same.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tools/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace larder::tool;
    std::istringstream In(std::string(reinterpret_cast<const char*>(Data), Size));
    TCsvReader Reader(In);
    std::vector<std::vector<TCsvCell>> Records;
    try {
        while (auto Record = Reader.ReadRecord()) Records.push_back(std::move(*Record));
    } catch (const ECsvError&) {
        return 0;
    }
    // A byte-order mark first, as the reader skips one: a first cell that
    // itself begins with one keeps it.
    std::string Text = "\xEF\xBB\xBF";
    for (const auto& Record : Records) Text += CsvLine(Record);
    std::istringstream Again(Text);
    TCsvReader Second(Again);
    for (const auto& Record : Records) {
        const auto Read = Second.ReadRecord();
        if (!Read || Read->size() != Record.size())
            std::abort();
        for (size_t I = 0; I < Record.size(); ++I)
            if ((*Read)[I].Text != Record[I].Text || (*Read)[I].Null != Record[I].Null)
                std::abort();
    }
    return 0;
}
