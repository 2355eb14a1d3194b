// What the fuzz targets share: a directory of their own for the files an
// input becomes, and larder-tool run in-process with its output discarded.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/tool.h"

namespace larder::fuzz {

// A fresh directory for this process, removed at exit. The name is never
// freed: the removal at exit runs after static objects are destroyed.
inline const std::string& WorkDirectory() {
    static const std::string* const Directory = [] {
        std::string Pattern = (std::filesystem::temp_directory_path() / "larder-fuzz-XXXXXX").string();
        if (::mkdtemp(Pattern.data()) == nullptr)
            std::abort();
        auto* Name = new std::string(Pattern);
        std::atexit([] { std::filesystem::remove_all(WorkDirectory()); });
        return Name;
    }();
    return *Directory;
}

inline void WriteFile(const std::string& Name, const void* Bytes, std::size_t Size) {
    std::ofstream Out(Name, std::ios::binary | std::ios::trunc);
    Out.write(static_cast<const char*>(Bytes), static_cast<std::streamsize>(Size));
}

inline int Tool(const std::vector<std::string>& Args) {
    std::ostringstream Out, Err;
    return tool::RunTool(Args, Out, Err);
}

} // namespace larder::fuzz
