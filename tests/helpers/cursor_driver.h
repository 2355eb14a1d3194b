// One session's cursor on a table of small records (a name and a quantity),
// driven by text commands, so that a test runs the same record changes in its
// own process and in helper processes. Each command answers one line: "ok
// ..." or "err CODE".
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/managers/table_creation.h"
#include "tests/helpers/database_driver.h"

namespace larder::test {

// Turns one line of text into one cursor operation and one line of answer. Execute splits the line
// into words, Run picks the branch for the first word, and whatever Run returns or throws becomes
// the answer. The branches share one session, one database, one cursor and one record buffer, so a
// command works on the row an earlier one left in the buffer. "open" has to come before any
// command that touches the cursor or a record, while session settings such as "protocol" work
// without it.
class TCursorDriver {
public:
    TCursorDriver() {
        EnsureEngine();
        FSession = Engine().StartSession();
    }
    ~TCursorDriver() {
        // The cursor works on the database, and the database belongs to the session, so they go in
        // that order. FDatabase is still null when no "open" succeeded.
        FCursor.reset();
        if (FDatabase != nullptr)
            FSession->CloseDatabase(FDatabase);
        Engine().CloseSession(FSession);
    }
    TCursorDriver(const TCursorDriver&) = delete;
    TCursorDriver& operator=(const TCursorDriver&) = delete;

    std::string Execute(const std::string& Line) {
        std::istringstream In(Line);
        std::string Command;
        In >> Command;
        std::vector<std::string> A;
        // Words split at white space, so a name can't contain a space: "append Red Bolt 5" takes
        // "Red" as the name and "Bolt" as the quantity, which std::stoi rejects.
        for (std::string Word; In >> Word;) A.push_back(Word);
        try {
            // Run returns either nothing or text with its own leading space, so " Bolt 5" becomes
            // "ok Bolt 5".
            return "ok" + Run(Command, A);
        } catch (const ELarderEngineError& E) {
            return "err " + std::to_string(E.ErrorCode);
        } catch (const std::exception& E) {
            return std::string("err exception ") + E.what();
        }
    }

    // Valid only after "open" has made the cursor; before that the pointer is null.
    TLarderCursor& Cursor() const { return *FCursor; }
    TLarderSessionManager& Session() const { return *FSession; }

private:
    std::string Run(const std::string& Command, const std::vector<std::string>& A) {
        // A missing word reads as an empty string. Word comparisons then take their other branch,
        // and std::stoi throws, which Execute answers with "err exception".
        auto Arg = [&](size_t I) -> std::string { return I < A.size() ? A[I] : std::string(); };
        if (Command == "open") {
            // open DIRECTORY: the database and a cursor on table Items (created when missing)
            FDatabase = FSession->OpenDatabase("Test", Arg(0));
            // The table has to exist before OpenCursor below, so creation comes first and only on
            // request.
            if (Arg(1) == "create")
                CreateTable(*FDatabase, "Items", SmallTableDesign());
            FCursor = std::make_unique<TLarderCursor>(*FDatabase);
            TLarderCursorOptions Options;
            Options.TableName = "Items";
            FCursor->SetOptions(Options);
            FCursor->OpenCursor();
            FRecord.assign(FCursor->GetRecordSize(), 0);
            return "";
        }
        if (Command == "protocol") {
            // Any word but "optimistic", or none, selects the pessimistic protocol.
            FSession->SetLockProtocol(Arg(0) == "optimistic" ? lpOptimistic : lpPessimistic);
            return "";
        }
        if (Command == "strict") {
            // Every read takes the table read lock and so sees other sessions' changes.
            FSession->SetStrictChangeDetection(true);
            return "";
        }
        if (Command == "timeouts") {
            // timeouts READ WRITE: seconds of the table lock waits of databases opened from now on
            Engine().FReadLockTimeout = static_cast<uint16_t>(std::stoi(Arg(0)));
            // These are fields of the engine, not of this session, so they also affect other
            // drivers in the same process.
            Engine().FWriteLockTimeout = static_cast<uint16_t>(std::stoi(Arg(1)));
            return "";
        }
        if (Command == "lock") {
            // The current record, through the cursor, with no read afterwards.
            FCursor->LockRecord(0);
            return "";
        }
        if (Command == "unlock") {
            FCursor->UnlockRecord(0);
            return "";
        }
        if (Command == "retries") {
            // retries COUNT WAIT_MS
            FSession->SetLockRetries(static_cast<uint8_t>(std::stoi(Arg(0))));
            // The wait is narrowed to 16 bits and the retry count to 8, so a count of 256 would
            // arrive as 0.
            FSession->SetLockWait(static_cast<uint16_t>(std::stoi(Arg(1))));
            return "";
        }
        if (Command == "append") {
            // append NAME QTY
            FCursor->InitRecord(FRecord.data());
            PutText("Name", Arg(0));
            PutQty(std::stoi(Arg(1)));
            FCursor->AppendRecord(FRecord.data());
            // Reads the new row back, so the buffer holds the row as the cursor returns it.
            FCursor->GetCurrentRecord(FRecord.data(), false);
            return "";
        }
        if (Command == "first") {
            // Same steps as "begin" followed by "next". An empty table answers "ok none", not an
            // error.
            FCursor->SetToBegin();
            uint16_t Result = FCursor->GetNextRecord(FRecord.data());
            if (Result != 0)
                return " none";
            return " " + Text("Name") + " " + std::to_string(Qty());
        }
        if (Command == "begin") {
            FCursor->SetToBegin();
            return "";
        }
        if (Command == "end") {
            FCursor->SetToEnd();
            return "";
        }
        if (Command == "prior") {
            if (FCursor->GetPriorRecord(FRecord.data()) != 0)
                return " none";
            return " " + Text("Name") + " " + std::to_string(Qty());
        }
        if (Command == "next") {
            if (FCursor->GetNextRecord(FRecord.data()) != 0)
                return " none";
            return " " + Text("Name") + " " + std::to_string(Qty());
        }
        if (Command == "edit") {
            uint16_t Result = FCursor->GetCurrentRecord(FRecord.data(), true);
            // A nonzero result is still an "ok" answer, with the number after it; only exceptions
            // give "err".
            return Result == 0 ? "" : " " + std::to_string(Result);
        }
        if (Command == "post") {
            // post QTY
            PutQty(std::stoi(Arg(0)));
            // Only Qty changes in the buffer; the other fields stay as last read. After "edit" on
            // Bolt 5, "post 7" writes Bolt 7.
            FCursor->ModifyRecord(FRecord.data());
            FCursor->GetCurrentRecord(FRecord.data(), false);
            return "";
        }
        if (Command == "cancel") {
            FCursor->CancelRecord();
            return "";
        }
        if (Command == "delete") {
            FCursor->DeleteRecord(FRecord.data());
            return "";
        }
        if (Command == "count")
            return " " + std::to_string(FCursor->GetTotalRecordCount());
        if (Command == "quit")
            return "";
        throw std::runtime_error("unknown command " + Command);
    }

    uint16_t Field(const std::string& Name) const { return FCursor->GetFieldDefinitionByName(Name)->FieldNum; }
    void PutText(const std::string& Name, const std::string& Value) {
        std::string Bytes = Value;
        Bytes.push_back('\0');
        // PutField gets a pointer and no length, so the text is passed with a closing zero byte:
        // "Bolt" takes 5 bytes.
        FCursor->PutField(Field(Name), FRecord.data(), Bytes.data());
    }
    void PutQty(int32_t Value) { FCursor->PutField(Field("Qty"), FRecord.data(), &Value); }
    std::string Text(const std::string& Name) const {
        // Zero-filled and far larger than the 20-character Name, so the text read below ends at a
        // zero byte.
        std::vector<char> Value(1024, '\0');
        if (!FCursor->GetField(Field(Name), FRecord.data(), Value.data()))
            return std::string();
        return std::string(Value.data());
    }
    int32_t Qty() const {
        int32_t Value = 0;
        FCursor->GetField(Field("Qty"), FRecord.data(), &Value);
        return Value;
    }

    TLarderSessionManager* FSession = nullptr;
    TLarderDatabaseManager* FDatabase = nullptr;
    std::unique_ptr<TLarderCursor> FCursor;
    // Sized by "open" from the cursor's record size and reused by each command that reads or
    // writes a row.
    std::vector<uint8_t> FRecord;
};

} // namespace larder::test
