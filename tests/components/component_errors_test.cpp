// Every component error text, each raised by the situation that calls for it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/components/component_errors.h"
#include "engine/components/database.h"
#include "engine/components/engine.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "tests/fixtures/quor_tables.h"

namespace larder::test {
namespace {

// Each case puts a component into a state where one operation is refused and compares the full
// text of the EDatabaseError that comes out. A case pairs the wanted text with an action, and the
// loop hands that action a TQuorTables of its own, so closing the database or leaving a
// transaction open does not reach the next case. An action that returns without throwing counts as
// a failure and the loop goes on. An exception that is not an EDatabaseError is not caught here,
// so it ends the whole test and the remaining cases do not run.
struct TErrorCase {
    const char* Want;
    std::function<void(TQuorTables&)> Act;
};

void ExpectErrors(const std::vector<TErrorCase>& Cases) {
    for (const TErrorCase& Case : Cases) {
        // Built outside the try, so an error from setting up the tables cannot pass for the error
        // the case wants.
        TQuorTables Tables;
        try {
            Case.Act(Tables);
            ADD_FAILURE() << "no error for: " << Case.Want;
        } catch (const EDatabaseError& E) {
            // The conversion to std::string makes this compare characters; two plain char pointers
            // would be compared as addresses.
            EXPECT_EQ(std::string(E.what()), Case.Want);
        }
    }
}

TEST(ComponentErrors, EngineSessionAndDatabase) {
    ExpectErrors({
        {"Cannot perform this operation when the engine is active",
         [](TQuorTables&) { LarderEngine().SetLockFileName("other.lck"); }},
        {"Session name 'nope' is not valid", [](TQuorTables&) { LarderEngine().GetSessionByName("nope"); }},
        {"Session name 'SQUOR' already exists",
         [](TQuorTables&) {
             TLarderSession Other;
             // The fixture's session is named sQuor, so the clash shows that names are compared
             // without regard to case, while the message repeats the spelling just given.
             Other.SetSessionName("SQUOR");
         }},
        {"Session name is missing",
         [](TQuorTables&) {
             TLarderSession Unnamed;
             Unnamed.Open();
         }},
        {"Cannot perform this operation on an inactive session",
         [](TQuorTables&) {
             TLarderSession Idle;
             // Named but never opened, so AddPassword stumbles over the inactive session and not
             // over a missing name.
             Idle.SetSessionName("Idle");
             Idle.AddPassword("x");
         }},
        {"Cannot perform this operation on an active session",
         [](TQuorTables& T) { T.Session().SetSessionName("Renamed"); }},
        {"Cannot perform this operation on an active session",
         [](TQuorTables& T) { T.Session().SetSessionType(stRemote); }},
        {"Cannot perform this operation on the active auto-session",
         [](TQuorTables&) {
             // Locals are destroyed in reverse order, so Form, declared first, outlives the
             // session it owns.
             TLarderComponent Form;
             TLarderSession Auto(&Form);
             Auto.SetAutoSessionName(true);
             Auto.SetSessionName("Manual");
         }},
        {"The active auto-session can be the only active session",
         [](TQuorTables&) {
             TLarderComponent Form;
             TLarderSession First(&Form);
             TLarderSession Second(&Form);
             // Neither session is opened: a second session under the same owner is enough to
             // refuse the automatic name.
             Second.SetAutoSessionName(true);
         }},
        {"This auto-session already exists",
         [](TQuorTables&) {
             TLarderComponent Form;
             TLarderSession Auto(&Form);
             Auto.SetAutoSessionName(true);
             // The constructor itself throws, so Another never comes into being, and only Auto and
             // Form are destroyed on the way out.
             TLarderSession Another(&Form);
         }},
        {"Database name is missing",
         [](TQuorTables& T) {
             TLarderDatabase Nameless(&T.Session());
             Nameless.Open();
         }},
        {"Database name '/some/where' is not valid",
         [](TQuorTables& T) {
             TLarderDatabase Pathy(&T.Session());
             // The message shows forward slashes, so the name is normalized before it is judged:
             // \some\where is reported as /some/where.
             Pathy.SetDatabaseName("\\some\\where");
         }},
        {"Database name 'DBQUOR' already exists",
         [](TQuorTables& T) {
             TLarderDatabase Twin(&T.Session());
             // Differs from the open dbQuor only in case, which does not make it a different name.
             Twin.SetDatabaseName("DBQUOR");
         }},
        {"Cannot perform this operation on an open database",
         [](TQuorTables& T) { T.Database().SetDatabaseName("renamed"); }},
        {"Cannot perform this operation on an open database",
         [](TQuorTables& T) { T.Database().SetKeepTablesOpen(true); }},
        {"Cannot perform this operation on a closed database",
         [](TQuorTables& T) {
             // The fixture's database is connected, so it has to be closed before StartTransaction
             // can meet a closed one.
             T.Database().Close();
             T.Database().StartTransaction();
         }},
        {"Database 'dbQuor' already has an active transaction",
         [](TQuorTables& T) {
             T.Database().StartTransaction();
             // The first call succeeds and only this one throws; the transaction is still active
             // when the fixture is destroyed.
             T.Database().StartTransaction();
         }},
        {"Database 'dbQuor' has no active transaction", [](TQuorTables& T) { T.Database().Commit(); }},
        {"Database 'dbQuor' has no active transaction", [](TQuorTables& T) { T.Database().Rollback(); }},
    });
}

// An open Codes table on its primary index.
std::unique_ptr<TLarderTable> OpenCodes(TQuorTables& T) {
    auto Codes = T.Table("Codes");
    Codes->Open();
    // The caller owns the table. A case that chains a call straight onto the result keeps it alive
    // only until the end of that expression.
    return Codes;
}

TEST(ComponentErrors, TableDataset) {
    ExpectErrors({
        {"Missing table name", [](TQuorTables& T) { T.Table("")->Open(); }},
        {"Dataset is not in edit or insert mode",
         [](TQuorTables& T) { OpenCodes(T)->FieldByName("Code").SetAsString("X"); }},
        {"Field 'Description' is not in the current index",
         [](TQuorTables& T) {
             auto Codes = OpenCodes(T);
             // After SetKey, assignments fill the search key instead of a record. The primary
             // index consists of CodeType and Code, so Description has no place in it.
             Codes->SetKey();
             Codes->FieldByName("Description").SetAsString("X");
         }},
        {"Field 'Code' cannot be modified",
         [](TQuorTables& T) {
             auto Codes = OpenCodes(T);
             Codes->FieldByName("Code").SetReadOnly(true);
             // With the table in edit mode, the read-only flag is the one obstacle left for the
             // assignment.
             Codes->Edit();
             Codes->FieldByName("Code").SetAsString("X");
         }},
        {"Field index out of range",
         [](TQuorTables& T) {
             // The primary index has two fields, so the third value has no field to go to.
             OpenCodes(T)->FindKey({"WL", "X", "too many"});
         }},
        {"Cannot access index field 'Code'",
         [](TQuorTables& T) {
             auto Codes = T.Table("Codes");
             // Declaring one field by hand leaves Code without a field object, although it is the
             // second index field and FindKey is given a value for it.
             Codes->AddField("CodeType", ftString, 3);
             Codes->Open();
             Codes->FindKey({"WL", "W1-B1-L01"});
         }},
        {"No fields specified for locate", [](TQuorTables& T) { OpenCodes(T)->Locate("", {}); }},
        {"Too many fields for locate",
         [](TQuorTables& T) {
             OpenCodes(T)->Locate("Code", {"a", "b"});
         }},
        {"Circular data links are not allowed",
         [](TQuorTables& T) {
             auto Master = T.Table("Codes");
             auto Detail = T.Table("Codes");
             // This first link is accepted. The next one would make each table the master of the
             // other, and is refused while both are still closed.
             Detail->SetMasterSource(Master.get(), "CodeType");
             Master->SetMasterSource(Detail.get(), "CodeType");
         }},
        {"Source and destination tables are incompatible",
         [](TQuorTables& T) {
             auto Codes = OpenCodes(T);
             auto Shades = T.Table("Shades");
             // Both tables are open, so the mismatch between them is what GotoCurrent reports.
             Shades->Open();
             Codes->GotoCurrent(*Shades);
         }},
        {"No index for fields 'Warehouse'", [](TQuorTables& T) { OpenCodes(T)->SetIndexFieldNames("Warehouse"); }},
        {"Cannot modify a read-only dataset",
         [](TQuorTables& T) {
             auto Codes = T.Table("Codes");
             Codes->SetReadOnly(true);
             Codes->Open();
             Codes->Insert();
         }},
        {"Field 'Nothing' not found",
         [](TQuorTables& T) {
             auto Codes = T.Table("Codes");
             Codes->AddField("Nothing", ftString, 3);
             Codes->Open();
         }},
        {"Type mismatch for field 'Code', expecting: Integer actual: String",
         [](TQuorTables& T) {
             auto Codes = T.Table("Codes");
             // In the message, "expecting" names the type declared here and "actual" the type of
             // the table's column.
             Codes->AddField("Code", ftInteger);
             Codes->Open();
         }},
        {"Cannot perform this operation on an open dataset", [](TQuorTables& T) { OpenCodes(T)->SetExclusive(true); }},
        {"Cannot perform this operation on a closed dataset", [](TQuorTables& T) { T.Table("Codes")->RecordCount(); }},
        {"Field 'Code' cannot be modified",
         [](TQuorTables& T) {
             auto Codes = OpenCodes(T);
             // The table is still browsing, yet the error speaks of the read-only field and not of
             // a missing edit mode.
             Codes->FieldByName("Code").SetReadOnly(true);
             Codes->CreateBlobStream(Codes->FieldByName("Code"), true);
         }},
    });
}

} // namespace
} // namespace larder::test
