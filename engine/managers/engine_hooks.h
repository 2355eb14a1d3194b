// The routines through which an application takes part in the engine's work:
// triggers, error handling, custom functions and full-text filters. Each is
// installed with its client data, which every call hands back.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace larder {

class TLarderSessionManager;
class TLarderDatabaseManager;
class TLarderCursor;

// One parameter of a custom function: its field data type, sub-type and size,
// and where its value lies in the record buffer handed to the function.
struct TLarderFunctionParam {
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    uint16_t Size = 0;
    uint32_t Offset = 0;
};

inline constexpr size_t MaxFunctionNameLength = 128;
inline constexpr uint16_t MaxCustomFunctions = 1023;

// A custom function as the application defines it.
struct TLarderFunctionDefinition {
    std::string FunctionName; // at most 128 characters
    uint8_t ResultType = 0;
    uint8_t ResultSubType = 0;
    uint8_t ParamCount = 0;
    std::vector<TLarderFunctionParam> ParamDefinitions;
};
using TLarderFunctionDefinitions = std::vector<std::unique_ptr<TLarderFunctionDefinition>>;

// The record-error hook's answers.
inline constexpr uint8_t erRaise = 0; // raise the error to the caller
inline constexpr uint8_t erAbort = 1; // abort the operation silently
inline constexpr uint8_t erRetry = 2; // run the whole operation again

// The record-error hook's operations.
inline constexpr uint8_t etAppendError = 0;
inline constexpr uint8_t etModifyError = 1;
inline constexpr uint8_t etDeleteError = 3;

using TTriggerCallback = void (*)(void* ClientData, uint8_t TriggerType, TLarderSessionManager* SessionManager,
                                  TLarderDatabaseManager* DatabaseManager, TLarderCursor* Cursor, int32_t RecordNumber,
                                  uint8_t* RecordBuffer, uint8_t* OldRecordBuffer);
using TErrorCallback = void (*)(void* ClientData, uint8_t ErrorType, TLarderSessionManager* SessionManager,
                                TLarderDatabaseManager* DatabaseManager, TLarderCursor* Cursor, int32_t RecordNumber,
                                uint8_t* RecordBuffer, const std::exception& E, uint8_t& Response);
using TTransactionTriggerCallback = void (*)(void* ClientData, uint8_t TriggerType,
                                             TLarderSessionManager* SessionManager,
                                             TLarderDatabaseManager* DatabaseManager,
                                             const std::vector<std::string>& Tables);
using TSQLTriggerCallback = void (*)(void* ClientData, TLarderSessionManager* SessionManager,
                                     TLarderDatabaseManager* DatabaseManager, uint8_t StatementType,
                                     std::string_view SQL, double ExecutionTime, int64_t RowsAffected);
// Gets the text and may change it in place.
using TTextIndexFilterCallback = void (*)(void* ClientData, std::string_view TableName, std::string_view FieldName,
                                          std::string& Text);
using TTextIndexTokenFilterCallback = void (*)(void* ClientData, std::string_view TableName, std::string_view FieldName,
                                               std::string_view TextIndexToken, bool& Include);
// ResultBuffer arrives empty; its size is the result size.
using TCustomFunctionCallback = void (*)(void* ClientData, std::string_view FunctionName, uint8_t InParamCount,
                                         const TLarderFunctionParam* InParamDefinitions, const uint8_t* InRecordBuffer,
                                         uint8_t ResultDataType, uint8_t ResultSubType,
                                         std::vector<uint8_t>& ResultBuffer);
// Fills Definitions with at most Capacity entries.
using TGetCustomFunctionsCallback = void (*)(void* ClientData, TLarderFunctionDefinitions& Definitions,
                                             uint16_t Capacity);

} // namespace larder
