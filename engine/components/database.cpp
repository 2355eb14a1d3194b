/*
 * Gives a session a named directory of tables and opens it through that session's manager. Setters
 * check and store values; DoConnect then resolves the session by name, moves the database into it,
 * checks the name again, activates the session and asks its manager for a handle. FHandle is the
 * connected state: while it is set, the name, directory, session and table settings refuse changes
 * and transactions are passed to it. DoDisconnect closes the attached datasets before the handle
 * goes back.
 */
#include "engine/components/database.h"

#include <algorithm>

#include "engine/components/component_errors.h"
#include "engine/components/custom_dataset.h"
#include "engine/components/engine.h"
#include "engine/components/engine_instance.h"
#include "engine/components/session.h"
#include "engine/library/names.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/os/locale_services.h"

namespace larder {

namespace {

// Only the ends are stripped: for "/Sales//" Begin stops at 1 and End at 6, which leaves "Sales",
// while a separator inside stays. A name of separators alone becomes empty.
std::string StripSeparators(const std::string& Name) {
    size_t Begin = 0;
    size_t End = Name.size();
    while (Begin < End && Name[Begin] == '/') ++Begin;
    while (End > Begin && Name[End - 1] == '/') --End;
    return Name.substr(Begin, End - Begin);
}

std::string CodePage(const std::string& Text) {
    std::string Bytes;
    // The manager takes names as code page bytes, so text the code page can't hold is refused
    // here.
    if (!os::UTF8ToCodePage(Text, Bytes))
        DatabaseError(SInvalidDatabaseName, Text);
    return Bytes;
}

} // namespace

TLarderDatabase::TLarderDatabase(TLarderComponent* Owner) : TLarderCustomConnection(Owner) {
    auto* OwnerSession = dynamic_cast<TLarderSession*>(Owner);
    // A database owned by anything but a session joins the default session. Its name is copied
    // below so that DoConnect finds the same session again.
    FSession = OwnerSession != nullptr ? OwnerSession : &DefaultSession();
    FSessionName = FSession->SessionName();
    FSession->AddDatabase(*this);
}

TLarderDatabase::~TLarderDatabase() {
    MarkDestroying();
    try {
        // Comes before RemoveDatabase, since DoDisconnect hands the handle back through FSession.
        Close();
    } catch (...) {
        // A destructor has no one to report to.
    }
    if (FSession != nullptr)
        FSession->RemoveDatabase(*this);
}

std::string TLarderDatabase::NormalizeName(const std::string& Value) {
    std::string Result = Value;
    std::replace(Result.begin(), Result.end(), '\\', '/');
    return Result;
}

// Expects a normalized name: one written with "\" alone isn't seen as a path.
bool TLarderDatabase::IsPathName(const std::string& Name) { return Name.find('/') != std::string::npos; }

bool TLarderDatabase::IsMemoryName(const std::string& Name) {
    return SameName(StripSeparators(NormalizeName(Name)), MemoryDatabaseName);
}

std::string TLarderDatabase::EngineVersion() const { return LarderEngineVersion; }

void TLarderDatabase::SetDirectory(const std::string& Value) {
    std::string Normal = NormalizeName(Value);
    // While loading, the value is kept without trimming or the connection check.
    if (Loading()) {
        FDirectory = Normal;
        return;
    }
    if (Normal == FDirectory)
        return;
    if (Connected())
        DatabaseError(SDatabaseOpen);
    // "data/tables//" is cut from 13 to 11 characters, and "///" stops at one.
    const std::string Trimmed(TrimName(Normal));
    size_t End = Trimmed.size();
    // The root keeps its one separator: without it the directory would be
    // the current one.
    while (End > 1 && Trimmed[End - 1] == '/') --End;
    FDirectory = Trimmed.substr(0, End);
}

void TLarderDatabase::SetDatabaseName(const std::string& Value) {
    const std::string Normal = NormalizeName(Value);
    if (Loading()) {
        FDatabaseName = Normal;
        return;
    }
    if (Normal == FDatabaseName)
        return;
    if (Connected())
        DatabaseError(SDatabaseOpen);
    // Only a temporary database may have a path as its name, so SetTemporary has to come before
    // the name is set.
    if (!Normal.empty() && IsPathName(Normal) && !FTemporary)
        DatabaseError(SInvalidDatabaseName, Normal);
    // Runs before the assignment, so a refused name leaves the old one in place.
    CheckName(Normal);
    FDatabaseName = Normal;
}

void TLarderDatabase::CheckName(const std::string& Name) {
    if (Name.empty() || FSession == nullptr)
        return;
    TLarderDatabase* Other = FSession->FindDatabase(Name);
    if (Other == nullptr || Other == this)
        return;
    // A temporary database that nobody holds gives up its name; one still referenced, or a lasting
    // one, makes the name a duplicate.
    if (Other->Temporary() && Other->RefCount() == 0)
        FSession->ReleaseTemporary(*Other);
    else
        DatabaseError(SDuplicateDatabaseName, Name);
}

void TLarderDatabase::SetSessionName(const std::string& Value) {
    if (Loading()) {
        FSessionName = Value;
        return;
    }
    if (Value == FSessionName)
        return;
    if (Connected())
        DatabaseError(SDatabaseOpen);
    FSessionName = Value;
    // An unknown session name is no error yet: it is only stored, and DoConnect raises the error
    // if it still can't be found.
    if (TLarderSession* NewSession = LarderEngine().FindSession(Value))
        MoveToSession(*NewSession);
}

void TLarderDatabase::MoveToSession(TLarderSession& NewSession) {
    if (&NewSession == FSession)
        return;
    if (FSession != nullptr)
        FSession->RemoveDatabase(*this);
    FSession = &NewSession;
    FSession->AddDatabase(*this);
}

void TLarderDatabase::SessionGone(TLarderSession& Fallback) {
    try {
        Close();
    } catch (...) {
        // The session is going; its databases go quietly.
    }
    if (FSession != nullptr)
        FSession->RemoveDatabase(*this);
    // Cleared so that MoveToSession neither removes the database a second time nor takes the
    // fallback for the current session. FSessionName stays, so the next connect looks up that name
    // again.
    FSession = nullptr;
    MoveToSession(Fallback);
}

void TLarderDatabase::SetKeepTablesOpen(bool Value) {
    if (Value == FKeepTablesOpen)
        return;
    if (Connected())
        DatabaseError(SDatabaseOpen);
    FKeepTablesOpen = Value;
}

void TLarderDatabase::DoConnect() {
    if (Connected())
        return;
    if (FDatabaseName.empty() && !FTemporary)
        DatabaseError(SDatabaseNameMissing);
    TLarderSession& NewSession = LarderEngine().GetSessionByName(FSessionName);
    MoveToSession(NewSession);
    // A name stored during loading, or brought along from another session, is first checked here.
    // If it is taken it is cleared.
    try {
        CheckName(FDatabaseName);
    } catch (...) {
        FDatabaseName.clear();
        throw;
    }
    // Handle() is dereferenced next, so the session has to be active first.
    NewSession.SetActive(true);
    TLarderSessionManager& Manager = *NewSession.Handle();
    if (IsMemoryName(FDatabaseName))
        FHandle = Manager.OpenDatabase(MemoryDatabaseName, std::string(), FKeepTablesOpen);
    else
        FHandle = Manager.OpenDatabase(CodePage(StripSeparators(FDatabaseName)), CodePage(FDirectory), FKeepTablesOpen);
    FAcquiredHandle = false;
}

void TLarderDatabase::DoDisconnect() {
    if (!Connected())
        return;
    // A copy, so the loop holds even if closing a dataset changes the list. The last in the list
    // closes first.
    const std::vector<TLarderCustomDataSet*> Attached = DataSets();
    for (auto It = Attached.rbegin(); It != Attached.rend(); ++It) (*It)->Close();
    TLarderDatabaseManager* Handle = FHandle;
    // Cleared before CloseDatabase, so the component already reads as disconnected if that call
    // fails.
    FHandle = nullptr;
    FRefCount = 0;
    if (!FAcquiredHandle && FSession != nullptr && FSession->Handle() != nullptr)
        FSession->Handle()->CloseDatabase(Handle);
    FAcquiredHandle = false;
}

void TLarderDatabase::StartTransaction(const std::vector<std::string>& Tables) {
    if (!Connected())
        DatabaseError(SDatabaseClosed);
    if (FHandle->InTransaction())
        DatabaseError(SInTransaction, FDatabaseName);
    // Fires before anything has started: a handler that throws prevents the transaction.
    if (OnStartTransaction)
        OnStartTransaction(*this);
    std::vector<std::string> Names;
    for (const std::string& Table : Tables) Names.push_back(CodePage(Table));
    FHandle->StartTransaction(false, Names);
}

void TLarderDatabase::Commit(bool ForceFlush) {
    if (!Connected())
        DatabaseError(SDatabaseClosed);
    if (!FHandle->InTransaction())
        DatabaseError(SNotInTransaction, FDatabaseName);
    FHandle->CommitTransaction(ForceFlush);
    // Fires after the commit is done, so an exception from the handler can't undo it. Rollback
    // keeps the same order.
    if (OnCommit)
        OnCommit(*this);
}

void TLarderDatabase::Rollback() {
    if (!Connected())
        DatabaseError(SDatabaseClosed);
    if (!FHandle->InTransaction())
        DatabaseError(SNotInTransaction, FDatabaseName);
    FHandle->RollbackTransaction();
    if (OnRollback)
        OnRollback(*this);
}

bool TLarderDatabase::InTransaction() const { return FHandle != nullptr && FHandle->InTransaction(); }

} // namespace larder
