// Scenarios of a second process for share modes and byte-range locks. Exit
// codes: 0 done, 13 refused (sharing violation or a lock taken by another),
// 1 any other failure.
#include <cstdio>
#include <string>

#include "engine/files/engine_file.h"
#include "engine/managers/engine_manager.h"
#include "tests/helpers/scenarios.h"

namespace {

int OpenAs(const std::string& Path, bool Exclusive, bool Create) {
    larder::TLarderEngineFile File;
    File.SetFileName(Path);
    File.SetExclusive(Exclusive);
    try {
        if (Create)
            File.CreateFile();
        else
            File.OpenFile();
    } catch (const larder::ELarderEngineError& E) {
        if (larder::Engine().LastError().FLastErrorNumber == larder::errAccessDenied)
            return 13;
        std::fprintf(stderr, "%s\n", E.what());
        return 1;
    }
    return 0;
}

} // namespace

// open_file PATH shared|exclusive
LARDER_SCENARIO(open_file) {
    if (Args.size() != 2)
        return 1;
    return OpenAs(Args[0], Args[1] == "exclusive", false);
}

// create_file PATH
LARDER_SCENARIO(create_file) {
    if (Args.size() != 1)
        return 1;
    return OpenAs(Args[0], true, true);
}

// lock_range PATH OFFSET LENGTH: opens shared, locks, unlocks.
LARDER_SCENARIO(lock_range) {
    if (Args.size() != 3)
        return 1;
    larder::TLarderEngineFile File;
    File.SetFileName(Args[0]);
    try {
        File.OpenFile();
    } catch (const larder::ELarderEngineError& E) {
        std::fprintf(stderr, "%s\n", E.what());
        return 1;
    }
    const uint64_t Offset = std::stoull(Args[1], nullptr, 0);
    const uint64_t Length = std::stoull(Args[2], nullptr, 0);
    if (!File.LockRegion(Offset, Length, true))
        return 13;
    return File.LockRegion(Offset, Length, false) ? 0 : 1;
}
