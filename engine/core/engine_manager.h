// The process-wide engine manager: settings, locales, the file registry, the
// last-error record and the list of sessions.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/file_registry.h"

namespace larder {

// What a raise knows about where it happened; absent items stay empty or 0.
struct TLarderErrorContext {
    std::string RemoteName;
    int32_t SessionID = 0;
    uint32_t Column = 0;
    uint32_t Line = 0;
    std::string EventName;
    std::string ProcedureName;
    std::string Message;
    std::string IndexName;
    std::string FieldName;
    std::string TableName;
    std::string DatabaseName;
    std::string UserName;
};

// The last error of the process, overwritten as a whole by every raise.
struct TLarderLastError {
    uint16_t FLastErrorNumber = 0;
    uint32_t FLastOSErrorNumber = 0;
    uint32_t FLastSocketErrorNumber = 0;
    std::string FLastErrorRemoteName;
    std::string FLastErrorUserName;
    std::string FLastErrorDatabaseName;
    std::string FLastErrorTableName;
    std::string FLastErrorFieldName;
    std::string FLastErrorIndexName;
    std::string FLastErrorMessage;
    std::string FLastErrorProcedureName;
    std::string FLastErrorEventName;
    uint32_t FLastErrorLine = 0;
    uint32_t FLastErrorColumn = 0;
    int32_t FLastErrorSessionID = 0;
};

class TLarderEngineManager {
public:
    TLarderEngineManager();
    ~TLarderEngineManager();
    TLarderEngineManager(const TLarderEngineManager&) = delete;
    TLarderEngineManager& operator=(const TLarderEngineManager&) = delete;

    // --- Errors ---
    // Fills the last-error record and raises ELarderEngineError; never returns.
    [[noreturn]] void RaiseError(uint16_t Code, const TLarderErrorContext& Context = {});
    // The code's text filled from the last-error record, at most 254 characters.
    std::string GetErrorString(uint16_t Code);
    // The text of a code filled from the given record (no locking).
    static std::string FormatErrorString(uint16_t Code, const TLarderLastError& Record);
    static uint16_t ConvertExceptionToCode(const std::exception& E);
    static uint16_t ConvertExceptionToCode(std::exception_ptr E);
    // Maps the last failed operating-system call to an engine code and keeps
    // the system's own number pending for the next raise.
    uint16_t OSError();
    // Maps a given system error number the same way.
    uint16_t OSError(int OSErrorNumber);
    void SetSocketError(uint32_t Number);

    // A copy of the last-error record, taken under the error section.
    TLarderLastError LastError();
    uint32_t PendingOSErrorNumber();

private:
    std::recursive_mutex FErrorSection;
    TLarderLastError FLastError;
    uint32_t FOSErrorNumber = 0;
    uint32_t FSocketErrorNumber = 0;

    // --- File registry ---
public:
    // The process-wide registry of open disk and memory files.
    TLarderFileRegistry& FileRegistry() { return FFileRegistry; }

private:
    TLarderFileRegistry FFileRegistry{*this};
};

// The process-wide engine manager.
TLarderEngineManager& Engine();

// Shorthand for Engine().RaiseError.
[[noreturn]] inline void RaiseError(uint16_t Code, const TLarderErrorContext& Context = {}) {
    Engine().RaiseError(Code, Context);
}

} // namespace larder
