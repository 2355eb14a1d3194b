// Another user of a table for larder-tool's tests: holds the table lock until
// told to let go, so the tool meets it as it would meet any other program.
#include <iostream>
#include <string>

#include "engine/cursor/cursor.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "tests/helpers/database_driver.h"
#include "tests/helpers/scenarios.h"

// tool_table_lock DIR TABLE: answers "locked" (or "err CODE"), then waits for a line.
LARDER_SCENARIO(tool_table_lock) {
    using namespace larder;
    test::EnsureEngine();
    TLarderSessionManager* Session = Engine().StartSession();
    TLarderDatabaseManager* Database = nullptr;
    int Result = 0;
    try {
        Database = Session->OpenDatabase("Holder", Args.at(0));
        TLarderCursor Cursor(*Database);
        TLarderCursorOptions Options;
        Options.TableName = Args.at(1);
        Cursor.SetOptions(Options);
        Cursor.OpenCursor();
        // A refusal raises; the result only says whether others had changed the table.
        Cursor.LockTable();
        std::cout << "locked" << std::endl;
        std::string Line;
        std::getline(std::cin, Line);
        Cursor.UnlockTable();
    } catch (const ELarderEngineError& E) {
        std::cout << "err " << E.ErrorCode << std::endl;
        Result = 1;
    }
    if (Database != nullptr)
        Session->CloseDatabase(Database);
    Engine().CloseSession(Session);
    return Result;
}
