// A writer stopped between two writes: the helper appends one row to a table
// and ends the process at once before the given write of the table's files.
#include <iostream>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/os/io_fault.h"
#include "tests/helpers/database_driver.h"
#include "tests/helpers/scenarios.h"
#include "tests/helpers/write_fault_scenario.h"

// Args: directory, table, the write to stop before, name, quantity, memo.
LARDER_SCENARIO(append_stopped_at_write) {
    using namespace larder;
    if (Args.size() < 6)
        return 2;
    test::EnsureEngine();
    TLarderSessionManager* Session = Engine().StartSession();
    TLarderDatabaseManager* Database = Session->OpenDatabase("Test", Args[0]);
    TLarderCursorOptions Options;
    Options.TableName = Args[1];
    TLarderCursor Cursor(*Database);
    Cursor.SetOptions(Options);
    Cursor.OpenCursor();
    os::SetIOFault({.FailAt = std::stoull(Args[2]),
                    .Mode = os::TIOFaultMode::Exit,
                    .ExitCode = test::StoppedExitCode,
                    .PathPart = Args[0]});
    test::AppendWriteFaultRow(Cursor, Args[3], std::stoi(Args[4]), Args[5]);
    os::ClearIOFault();
    std::cout << "done" << std::endl;
    Cursor.CloseCursor();
    Session->CloseDatabase(Database);
    Engine().CloseSession(Session);
    return 0;
}
