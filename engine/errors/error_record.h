// The process-wide last-error record and the raise routine. Every layer
// raises through RaiseError; the engine manager exposes the same record.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

#include "engine/errors/database_error.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"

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

class TLarderErrorRecord {
public:
    // Fills the last-error record and raises ELarderEngineError; never returns.
    [[noreturn]] void RaiseError(uint16_t Code, const TLarderErrorContext& Context = {});
    // The code's text filled from the last-error record, at most 254 characters.
    std::string GetErrorString(uint16_t Code);
    // The text of a code filled from the given record (no locking).
    static std::string FormatErrorString(uint16_t Code, const TLarderLastError& Record);
    static uint16_t ConvertExceptionToCode(const std::exception& E);
    static uint16_t ConvertExceptionToCode(std::exception_ptr E);
    // Keeps a system error number for the next raise.
    void SetPendingOSError(uint32_t Number);
    void SetSocketError(uint32_t Number);

    // A copy of the last-error record, taken under the error section.
    TLarderLastError LastError();
    uint32_t PendingOSErrorNumber();

private:
    std::recursive_mutex FErrorSection;
    TLarderLastError FLastError;
    uint32_t FOSErrorNumber = 0;
    uint32_t FSocketErrorNumber = 0;
};

// The record of the process.
TLarderErrorRecord& ErrorRecord();

// Shorthand for ErrorRecord().RaiseError: how every layer raises.
[[noreturn]] inline void RaiseError(uint16_t Code, const TLarderErrorContext& Context = {}) {
    ErrorRecord().RaiseError(Code, Context);
}

} // namespace larder
