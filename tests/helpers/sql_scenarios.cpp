// Other programs using a table that SQL reads and changes: one finds a
// record by its primary key, one rewrites every record while queries run.
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "tests/helpers/database_driver.h"
#include "tests/helpers/scenarios.h"

namespace {

// Opens the table Args[1] of the directory Args[0] in a session of its own
// and runs Body on a cursor; an exception prints "err" and gives 2.
int OnTable(const std::vector<std::string>& Args, const char* DatabaseName,
            const std::function<int(larder::TLarderCursor&)>& Body) {
    using namespace larder;
    test::EnsureEngine();
    TLarderSessionManager* Session = Engine().StartSession();
    int Result = 2;
    try {
        TLarderDatabaseManager* Database = Session->OpenDatabase(DatabaseName, Args.at(0));
        {
            TLarderCursor Cursor(*Database);
            TLarderCursorOptions Options;
            Options.TableName = Args.at(1);
            Cursor.SetOptions(Options);
            Cursor.OpenCursor();
            Result = Body(Cursor);
        }
        Session->CloseDatabase(Database);
    } catch (const std::exception& E) {
        std::cout << "err " << E.what() << std::endl;
        Result = 2;
    }
    Engine().CloseSession(Session);
    return Result;
}

} // namespace

// sql_find_record DIR TABLE FIELD EXPECTED KEY...: exit 0 when the record with
// the key (texts of the leading key fields) has EXPECTED in the float field
// FIELD, or when EXPECTED is "absent" and there is no such record; 1 otherwise,
// 2 on errors.
LARDER_SCENARIO(sql_find_record) {
    using namespace larder;
    return OnTable(Args, "Reader", [&](TLarderCursor& Cursor) {
        Cursor.SetIndexPos(0);
        const TLarderIndexDefinition* Index = Cursor.GetIndexDefinition(0);
        std::vector<uint8_t> Search(Cursor.GetRecordSize()), Found(Cursor.GetRecordSize());
        Cursor.ClearRecord(Search.data());
        const std::size_t Keys = Args.size() - 4;
        for (std::size_t I = 0; I < Keys; ++I) {
            const TLarderFieldDefinition* F = Cursor.GetFieldDefinitionByNumber(Index->KeyFields[I]);
            std::vector<char> Value(F->DataSize, 0);
            std::memcpy(Value.data(), Args[4 + I].data(), std::min<std::size_t>(Args[4 + I].size(), F->DataSize - 1));
            Cursor.PutField(F->FieldNum, Search.data(), Value.data());
        }
        const bool Exists = Cursor.Find(false, Search.data(), static_cast<uint32_t>(Keys), false, 0, Found.data());
        if (Args.at(3) == "absent")
            return Exists ? 1 : 0;
        if (!Exists)
            return 1;
        const TLarderFieldDefinition* F = Cursor.GetFieldDefinitionByName(Args.at(2));
        double Value = 0;
        return Cursor.GetField(F->FieldNum, Found.data(), &Value) && Value == std::stod(Args.at(3)) ? 0 : 1;
    });
}

// sql_stir DIR TABLE ROUNDS: sets InStock and OnHold of every record to the
// round's number, ROUNDS times over; answers "started" after the first
// change and "done" at the end.
LARDER_SCENARIO(sql_stir) {
    using namespace larder;
    return OnTable(Args, "Writer", [&](TLarderCursor& Cursor) {
        const uint16_t InStock = Cursor.GetFieldDefinitionByName("InStock")->FieldNum;
        const uint16_t OnHold = Cursor.GetFieldDefinitionByName("OnHold")->FieldNum;
        std::vector<uint8_t> Record(Cursor.GetRecordSize());
        bool Started = false;
        for (int Round = 1; Round <= std::stoi(Args.at(2)); ++Round) {
            Cursor.SetToBegin();
            while (Cursor.GetNextRecord(Record.data()) == CursorResultOK) {
                Cursor.GetCurrentRecord(Record.data(), true);
                const double Value = Round;
                Cursor.PutField(InStock, Record.data(), &Value);
                Cursor.PutField(OnHold, Record.data(), &Value);
                Cursor.ModifyRecord(Record.data());
                if (!Started) {
                    std::cout << "started" << std::endl;
                    Started = true;
                }
            }
        }
        std::cout << "done" << std::endl;
        return 0;
    });
}
