// The one exception class of engine failures, carrying the context of its raise.
#pragma once

#include <cstdint>
#include <string>

#include "engine/errors/database_error.h"

namespace larder {

struct TLarderLastError;

class ELarderEngineError : public EDatabaseError {
public:
    // Takes the context from the engine manager's last-error record; only
    // RaiseError constructs it, while it holds the error section.
    explicit ELarderEngineError(uint16_t AErrorCode);
    ELarderEngineError(uint16_t AErrorCode, const TLarderLastError& Record);

    uint16_t ErrorCode = 0;
    uint32_t OSErrorCode = 0;
    uint32_t SocketErrorCode = 0;
    std::string ErrorRemoteName;
    std::string ErrorUserName;
    std::string ErrorDatabaseName;
    std::string ErrorTableName;
    std::string ErrorFieldName;
    std::string ErrorIndexName;
    std::string ErrorMessage;
    std::string ErrorProcedureName;
    std::string ErrorEventName;
    uint32_t ErrorLine = 0;
    uint32_t ErrorColumn = 0;
};

} // namespace larder
