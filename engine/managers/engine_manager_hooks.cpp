// The engine manager's application hooks: triggers, record errors, SQL and
// transaction triggers, full-text filters and custom functions.
#include <cstring>

#include "engine/library/names.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"

namespace larder {

// Keeps a routine and a client pointer for each kind of application hook and passes engine events
// on to them. A setter replaces both halves at once, and a dispatcher tests the routine half
// first, so an unset hook leaves the caller's result at its default. The dispatchers that receive
// a session hold a TInsideEngineMark during the call, which goes through the session's
// SetInsideEngine; the text filters and CustomFunction receive none and set no mark. The pairs are
// used here without a lock, so hooks belong in place before other threads work with the engine.
void TLarderEngineManager::SetTriggerCallback(void* C, TTriggerCallback R) { FTriggerCallback = {C, R}; }
void TLarderEngineManager::SetErrorCallback(void* C, TErrorCallback R) { FErrorCallback = {C, R}; }
void TLarderEngineManager::SetTransactionTriggerCallback(void* C, TTransactionTriggerCallback R) {
    FTransactionTriggerCallback = {C, R};
}
void TLarderEngineManager::SetSQLTriggerCallback(void* C, TSQLTriggerCallback R) { FSQLTriggerCallback = {C, R}; }
void TLarderEngineManager::SetTextIndexFilterCallback(void* C, TTextIndexFilterCallback R) {
    FTextIndexFilterCallback = {C, R};
}
void TLarderEngineManager::SetTextIndexTokenFilterCallback(void* C, TTextIndexTokenFilterCallback R) {
    FTextIndexTokenFilterCallback = {C, R};
}
void TLarderEngineManager::SetCustomFunctionCallback(void* C, TCustomFunctionCallback R) {
    FCustomFunctionCallback = {C, R};
}
// Has to be set before Initialize, which calls this routine once to load the definitions; setting
// it later has no effect until the next Initialize.
void TLarderEngineManager::SetGetCustomFunctionsCallback(void* C, TGetCustomFunctionsCallback R) {
    FGetCustomFunctionsCallback = {C, R};
}

namespace {

// Marks the session as inside the engine while the application's routine
// runs, and clears the mark afterwards only when this call set it.
class TInsideEngineMark {
public:
    // Accepts a null session. When a routine's work fires another trigger on the same session, the
    // inner mark finds FInsideEngine already true and leaves FSetHere false. Otherwise the inner
    // mark would restore the saved password callback while the outer routine is still running.
    explicit TInsideEngineMark(TLarderSessionManager* Session) : FSession(Session) {
        if (FSession && !FSession->FInsideEngine) {
            FSession->SetInsideEngine(true);
            FSetHere = true;
        }
    }
    // Also runs while an exception from the routine unwinds, so a failing trigger does not leave
    // the session marked.
    ~TInsideEngineMark() {
        if (FSetHere)
            FSession->SetInsideEngine(false);
    }
    // A copy would clear the mark a second time, possibly before the routine has returned.
    TInsideEngineMark(const TInsideEngineMark&) = delete;
    TInsideEngineMark& operator=(const TInsideEngineMark&) = delete;

private:
    // Not owned, and used again by the destructor, so the session must stay alive until the
    // routine returns.
    TLarderSessionManager* FSession;
    bool FSetHere = false;
};

} // namespace

void TLarderEngineManager::Trigger(uint8_t TriggerType, TLarderSessionManager* SessionManager,
                                   TLarderDatabaseManager* DatabaseManager, TLarderCursor* Cursor, int32_t RecordNumber,
                                   uint8_t* RecordBuffer, uint8_t* OldRecordBuffer) {
    if (!FTriggerCallback.second)
        return;
    // Built only after the routine test, so that an unset hook does not touch the session's saved
    // callback data.
    TInsideEngineMark Mark(SessionManager);
    FTriggerCallback.second(FTriggerCallback.first, TriggerType, SessionManager, DatabaseManager, Cursor, RecordNumber,
                            RecordBuffer, OldRecordBuffer);
}

// Response passes straight through to the routine; without one it keeps the value it came with, so
// the caller must set a default first.
void TLarderEngineManager::Error(uint8_t ErrorType, TLarderSessionManager* SessionManager,
                                 TLarderDatabaseManager* DatabaseManager, TLarderCursor* Cursor, int32_t RecordNumber,
                                 uint8_t* RecordBuffer, const std::exception& E, uint8_t& Response) {
    if (!FErrorCallback.second)
        return;
    TInsideEngineMark Mark(SessionManager);
    FErrorCallback.second(FErrorCallback.first, ErrorType, SessionManager, DatabaseManager, Cursor, RecordNumber,
                          RecordBuffer, E, Response);
}

void TLarderEngineManager::TransactionTrigger(uint8_t TriggerType, TLarderSessionManager* SessionManager,
                                              TLarderDatabaseManager* DatabaseManager,
                                              const std::vector<std::string>& Tables) {
    if (!FTransactionTriggerCallback.second)
        return;
    TInsideEngineMark Mark(SessionManager);
    FTransactionTriggerCallback.second(FTransactionTriggerCallback.first, TriggerType, SessionManager, DatabaseManager,
                                       Tables);
}

void TLarderEngineManager::SQLTrigger(TLarderSessionManager* SessionManager, TLarderDatabaseManager* DatabaseManager,
                                      uint8_t StatementType, std::string_view SQL, double ExecutionTime,
                                      int64_t RowsAffected) {
    if (!FSQLTriggerCallback.second)
        return;
    TInsideEngineMark Mark(SessionManager);
    FSQLTriggerCallback.second(FSQLTriggerCallback.first, SessionManager, DatabaseManager, StatementType, SQL,
                               ExecutionTime, RowsAffected);
}

std::string TLarderEngineManager::TextIndexFilter(std::string_view TableName, std::string_view FieldName,
                                                  std::string_view Input) {
    // The routine gets this copy. Input stays untouched, so the handler below can return the full
    // original even if the routine had changed part of Text before it failed.
    std::string Text(Input);
    if (!FTextIndexFilterCallback.second)
        return Text;
    try {
        FTextIndexFilterCallback.second(FTextIndexFilterCallback.first, TableName, FieldName, Text);
    } catch (...) {
        // The application's filter failing must not stop the indexing.
        return std::string(Input);
    }
    return Text;
}

bool TLarderEngineManager::TextIndexTokenFilter(std::string_view TableName, std::string_view FieldName,
                                                std::string_view TextIndexToken) {
    if (!FTextIndexTokenFilterCallback.second)
        return true;
    // A routine that leaves Include alone keeps the token in the index.
    bool Include = true;
    try {
        FTextIndexTokenFilterCallback.second(FTextIndexTokenFilterCallback.first, TableName, FieldName, TextIndexToken,
                                             Include);
    } catch (...) {
        // The literal is returned rather than Include, which the routine may have set to false
        // before it failed.
        return true;
    }
    return Include;
}

void TLarderEngineManager::CustomFunction(std::string_view FunctionName, uint8_t InParamCount,
                                          const TLarderFunctionParam* InParamDefinitions, const uint8_t* InRecordBuffer,
                                          uint8_t ResultDataType, uint8_t ResultSubType,
                                          std::vector<uint8_t>& ResultBuffer) {
    // Comes before the routine test, so bytes of an earlier call cannot pass for this call's
    // result.
    ResultBuffer.clear();
    if (!FCustomFunctionCallback.second)
        return;
    FCustomFunctionCallback.second(FCustomFunctionCallback.first, FunctionName, InParamCount, InParamDefinitions,
                                   InRecordBuffer, ResultDataType, ResultSubType, ResultBuffer);
}

// With 3 definitions, position 3 gives element 2 and position 4 gives null. Position 0 needs its
// own test, because 0 - 1 wraps to 4294967295. The pointer must not be kept past Initialize or
// Reset, as both clear the list.
const TLarderFunctionDefinition* TLarderEngineManager::GetFunctionDefinitionByPos(uint32_t FunctionIndex) const {
    if (FunctionIndex == 0 || FunctionIndex > FFunctionDefinitions.size())
        return nullptr;
    return FFunctionDefinitions[FunctionIndex - 1].get();
}

const TLarderFunctionDefinition*
TLarderEngineManager::GetFunctionDefinitionByName(std::string_view NameOfFunction) const {
    // Entries are dereferenced without a null test because Initialize erases empty ones after
    // loading.
    for (const auto& D : FFunctionDefinitions)
        if (SameName(D->FunctionName, NameOfFunction))
            return D.get();
    return nullptr;
}

} // namespace larder
