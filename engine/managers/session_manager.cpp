// The session manager: settings, private directory, passwords and the
// password request.
#include "engine/managers/session_manager.h"

#include <algorithm>
#include <exception>

#include "engine/data/data_file.h"
#include "engine/library/names.h"
#include "engine/managers/engine_manager.h"
#include "engine/os/process_directories.h"

namespace larder {

namespace {

// Holds a session's settings, its passwords and its open databases. Passwords move between an
// active list, which is searched, and a stack of retired ones that keeps their cipher contexts
// alive for tables still referring to them. SetInsideEngine saves the password callback on entry
// to an application routine and restores it on exit. GetDataHeader ties the parts together: it
// reads a table's header, searches the active passwords and asks the callback until one fits.
constexpr char PathSeparator = '/';

// An empty path would become "/", the file-system root, so both callers deal with an empty one
// before they call this.
std::string WithTrailingSeparator(std::string Path) {
    if (Path.empty() || Path.back() != PathSeparator)
        Path += PathSeparator;
    return Path;
}

} // namespace

TLarderSessionManager::TLarderSessionManager(TLarderEngineManager& Owner)
    : FEngineManager(Owner),
      FPrivateDirectory(os::TempDirectoryPath()) {}

TLarderSessionManager::~TLarderSessionManager() {
    // A failure here must not stop the release: the tables close with their
    // database managers below all the same.
    try {
        // Each pass has its own handler, so a failure in the first does not skip the second.
        ResetDatabases(false);
    } catch (const std::exception&) {}
    try {
        ResetDatabases(true);
    } catch (const std::exception&) {}
    FCallbackSessionObject.reset();
    // The databases go before the passwords: their tables' password copies
    // refer to the cipher contexts of the session's passwords.
    FDatabaseManagers.Clear();
    // Moves the active passwords onto the stack, whose clearing then destroys them together with
    // those retired earlier.
    DeleteAllPasswords();
    FPasswordStack.clear();
    FPasswordList.clear();
}

// --- Settings ---

void TLarderSessionManager::SetPrivateDirectory(std::string_view Value) {
    if (Value.empty()) {
        // An empty setting makes GetPrivateDirectory look up the current directory at each call.
        FPrivateDirectory.clear();
        return;
    }
    std::string Directory(TrimName(Value));
    // Blanks alone name no directory.
    if (!Directory.empty())
        Directory = WithTrailingSeparator(std::move(Directory));
    if (Directory != FPrivateDirectory)
        FPrivateDirectory = std::move(Directory);
}

std::string TLarderSessionManager::GetPrivateDirectory() const {
    if (!FPrivateDirectory.empty())
        return FPrivateDirectory;
    std::string Current(TrimName(os::CurrentDirectoryPath()));
    // Without a current directory (it was removed) temporary tables go to the
    // temporary directory rather than to the file-system root.
    if (Current.empty())
        return os::TempDirectoryPath();
    return WithTrailingSeparator(std::move(Current));
}

void TLarderSessionManager::SetProgress(uint16_t Value) {
    if (Value != FProgress)
        FProgress = Value;
}

// A step of 0 is answered with 100, which also avoids a division by zero. Otherwise the division
// rounds down: 3 gives 33, and a value above 100 gives 0.
uint16_t TLarderSessionManager::GetProgressPercent() const {
    return FProgress == 0 ? 100 : static_cast<uint16_t>(100 / FProgress);
}

void TLarderSessionManager::SetForceBufferFlush(bool Value) {
    if (Value != FForceBufferFlush)
        FForceBufferFlush = Value;
}

void TLarderSessionManager::SetStrictChangeDetection(bool Value) {
    if (Value != FStrictChangeDetection)
        FStrictChangeDetection = Value;
}

void TLarderSessionManager::SetLockRetries(uint8_t Value) {
    if (Value != FLockRetries)
        FLockRetries = Value;
}

void TLarderSessionManager::SetLockWait(uint16_t Value) {
    if (Value != FLockWait)
        FLockWait = Value;
}

void TLarderSessionManager::SetLockProtocol(TLarderLockProtocol Value) {
    if (Value != FLockProtocol)
        FLockProtocol = Value;
}

void TLarderSessionManager::SetInsideEngine(bool Value) {
    // Needed for more than speed: a second true would overwrite the saved callback with one set in
    // the meantime, and a second false would restore the null pair left by the first.
    if (Value == FInsideEngine)
        return;
    FInsideEngine = Value;
    if (Value)
        SavePasswordCallbackData();
    else
        RestorePasswordCallbackData();
}

// While an application routine runs, the session does not count as a server session, even in a
// server engine.
bool TLarderSessionManager::GetIsServer() const { return FEngineManager.FIsServer && !FInsideEngine; }

// --- Passwords ---

void TLarderSessionManager::AddPassword(const std::string& Value) {
    if (Value.empty() || CheckForPassword(Value))
        return;
    // A retired password comes back as the same object with the same cipher
    // context, which copies in open tables may still refer to.
    auto Retired = std::find_if(FPasswordStack.begin(), FPasswordStack.end(),
                                [&](const auto& P) { return P->ComparePassword(Value); });
    if (Retired != FPasswordStack.end()) {
        // Moved out before the erase, which would otherwise destroy the password and its context.
        std::unique_ptr<TLarderPassword> Password = std::move(*Retired);
        FPasswordStack.erase(Retired);
        FPasswordList.push_back(std::move(Password));
        return;
    }
    auto Password = std::make_unique<TLarderPassword>(this);
    // Done before the password joins the list, so a failure leaves the list as it was.
    Password->Initialize(Value);
    FPasswordList.push_back(std::move(Password));
}

// Retires the password instead of destroying it: searches no longer find it, but its context lives
// on in the stack until AddPassword brings it back or the session ends.
void TLarderSessionManager::DeletePassword(std::string_view Value) {
    auto It = std::find_if(FPasswordList.begin(), FPasswordList.end(),
                           [&](const auto& P) { return P->ComparePassword(Value); });
    if (It == FPasswordList.end())
        return;
    std::unique_ptr<TLarderPassword> Password = std::move(*It);
    FPasswordList.erase(It);
    FPasswordStack.push_back(std::move(Password));
}

void TLarderSessionManager::DeleteAllPasswords() {
    while (!FPasswordList.empty()) {
        FPasswordStack.push_back(std::move(FPasswordList.back()));
        FPasswordList.pop_back();
    }
}

TLarderPassword* TLarderSessionManager::GetDataPassword(std::string_view Value) const {
    for (const auto& P : FPasswordList)
        if (P->ComparePassword(Value))
            return P.get();
    return nullptr;
}

// Digest is the enciphered check value from a table header, not a plain digest. Each password
// deciphers it with its own context, and the first that obtains its own digest is the match.
TLarderPassword* TLarderSessionManager::FindPasswordByDigest(const TMD5Digest& Digest) const {
    for (const auto& P : FPasswordList)
        if (P->CompareDigest(Digest))
            return P.get();
    return nullptr;
}

// Without a callback the answer is false, the same as a refusal.
bool TLarderSessionManager::AskForPassword() {
    if (!FPasswordCallback)
        return false;
    return FPasswordCallback(FPasswordClientData);
}

// A callback set while the session is marked as inside the engine lasts only until the mark is
// cleared, when the saved pair replaces it.
void TLarderSessionManager::SetPasswordCallback(void* ClientData, TPasswordCallback PasswordCallback) {
    FPasswordClientData = ClientData;
    FPasswordCallback = PasswordCallback;
}

void TLarderSessionManager::SavePasswordCallbackData() {
    FSavePasswordClientData = FPasswordClientData;
    FSavePasswordCallback = FPasswordCallback;
}

void TLarderSessionManager::RestorePasswordCallbackData() {
    FPasswordClientData = FSavePasswordClientData;
    FPasswordCallback = FSavePasswordCallback;
    FSavePasswordClientData = nullptr;
    FSavePasswordCallback = nullptr;
}

// --- Databases ---

void TLarderSessionManager::CloseDatabase(TLarderDatabaseManager* ExistingDatabaseManager, bool /*NoRemoteCall*/) {
    // Found by identity before anything of it is read: a database manager
    // closed before may be gone already.
    bool Held = false;
    for (int32_t Handle = 0; TLarderDatabaseManager* Database = FDatabaseManagers.Next(Handle);)
        if (Database == ExistingDatabaseManager) {
            Held = true;
            break;
        }
    // The count is tested before it is lowered, so an extra close cannot take it below zero.
    if (!Held || ExistingDatabaseManager->UseCount() == 0)
        return;
    ExistingDatabaseManager->DecUseCount();
    // With two users, the first close lowers the count to 1 and the database stays in the list.
    // One that is being reset stays there too, even at 0.
    if (ExistingDatabaseManager->UseCount() > 0 || ExistingDatabaseManager->Resetting())
        return;
    // Taken off the list before its reset, so the session no longer counts it as open. The local
    // pointer destroys it on return, even when Reset throws.
    std::unique_ptr<TLarderDatabaseManager> Database = FDatabaseManagers.Remove(ExistingDatabaseManager);
    Database->Reset(false);
}

bool TLarderSessionManager::GetHasOpenDirectories() const { return FDatabaseManagers.Count() > 0; }

void TLarderSessionManager::ResetDatabases(bool AResetCursors) {
    // Every database is reset even when one fails; the first failure is
    // reported afterwards.
    std::exception_ptr First;
    for (int32_t Handle = 0; TLarderDatabaseManager* Database = FDatabaseManagers.Next(Handle);) {
        try {
            Database->Reset(AResetCursors);
        } catch (...) {
            if (!First)
                First = std::current_exception();
        }
    }
    if (First)
        std::rethrow_exception(First);
}

TLarderDataHeader TLarderSessionManager::GetDataHeader(const std::string& FileName, const std::string& TableName,
                                                       TLarderPassword*& Password) {
    const TLarderDataHeader Header = TLarderDataFile::ReadClosedHeader(FEngineManager, FileName, TableName);
    // Stays null for a table that is not encrypted, which tells the caller that no password is
    // needed.
    Password = nullptr;
    if (Header.Encrypted == 0)
        return Header;
    const TMD5Digest Check = Header.Digest;
    // The search is repeated after each request because the callback reports only yes or no; a
    // password it supplies has to reach the list through AddPassword. The loop ends with a match
    // or with the error raised on a refusal. The pointer handed out remains the session's own.
    while ((Password = FindPasswordByDigest(Check)) == nullptr) {
        if (!AskForPassword())
            RaiseError(errPasswordRequired, {.TableName = TableName});
    }
    return Header;
}

} // namespace larder
