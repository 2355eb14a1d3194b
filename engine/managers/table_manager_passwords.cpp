// The table manager's passwords: finding the session password of an
// encrypted table, the check value of a new one, and the table's cipher.
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/managers/table_manager.h"
#include "engine/managers/table_owner.h"

namespace larder {

TLarderSessionManager& TLarderTableManager::SessionManager() const { return FOwner.GetSessionManager(); }

bool TLarderTableManager::AskForPassword() { return SessionManager().AskForPassword(); }

TLarderPassword* TLarderTableManager::GetDataPassword(const std::string& Value) const {
    return SessionManager().GetDataPassword(Value);
}

bool TLarderTableManager::CheckForDigest(const TMD5Digest& Value) {
    return SessionManager().FindPasswordByDigest(Value) != nullptr;
}

void TLarderTableManager::VerifyDigest(const TMD5Digest& Value) {
    // The check value is compared before any enciphered byte is used, so a
    // wrong password never deciphers anything.
    for (;;) {
        if (TLarderPassword* Found = SessionManager().FindPasswordByDigest(Value)) {
            FDataPassword.Copy(*Found);
            return;
        }
        if (!AskForPassword())
            FEngineManager.RaiseError(errPasswordRequired,
                                      {.TableName = GetProperTableName(), .DatabaseName = GetProperDatabaseName()});
    }
}

void TLarderTableManager::GetDigestForPassword(const std::string& Value, TMD5Digest& Digest) {
    for (;;) {
        if (TLarderPassword* Found = SessionManager().GetDataPassword(Value)) {
            FDataPassword.Copy(*Found);
            Digest = Found->CheckValue();
            return;
        }
        if (!AskForPassword())
            FEngineManager.RaiseError(errPasswordRequired,
                                      {.TableName = GetProperTableName(), .DatabaseName = GetProperDatabaseName()});
    }
}

void TLarderTableManager::Encrypt(uint8_t* Buffer, uint32_t BufferSize) { FDataPassword.Encrypt(Buffer, BufferSize); }

void TLarderTableManager::Decrypt(uint8_t* Buffer, uint32_t BufferSize) { FDataPassword.Decrypt(Buffer, BufferSize); }

} // namespace larder
