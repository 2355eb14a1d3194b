// Opening, checking, repairing a copy of and exporting a table made of
// mutated files. An input holds the data, index, BLOB and lock file in turn,
// each as a 4-byte little-endian length and that many bytes; a file the
// input does not reach is missing.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/fuzz/fuzz_support.h"

namespace {

// Files beyond this size only slow the run down.
constexpr uint32_t MaxFileSize = 1u << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace larder::fuzz;
    const std::string& Directory = WorkDirectory();
    const char* Names[] = {"/T.dat", "/T.idx", "/T.blb", "/larder.lck"};
    size_t Position = 0;
    for (const char* Name : Names) {
        const std::string File = Directory + Name;
        uint32_t Length = 0;
        if (Size - Position < sizeof Length) {
            std::filesystem::remove(File);
            Position = Size;
            continue;
        }
        std::memcpy(&Length, Data + Position, sizeof Length);
        Position += sizeof Length;
        Length = std::min<uint32_t>({Length, MaxFileSize, uint32_t(Size - Position)});
        WriteFile(File, Data + Position, Length);
        Position += Length;
    }
    for (const char* Name : Names) std::filesystem::remove(Directory + Name + std::string(".bak"));
    Tool({"check", Directory, "T"});
    Tool({"info", Directory, "T"});
    Tool({"export", Directory, "T", "--format", "jsonl"});
    Tool({"export", Directory, "T", "--index", "ByName"});
    Tool({"repair", Directory, "T"});
    Tool({"export", Directory, "T", "--index", "ByQty"});
    return 0;
}
