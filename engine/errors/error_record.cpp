// The last-error record of the process, raising and the error texts.
#include "engine/errors/error_record.h"

#include "engine/errors/error_table.h"

namespace larder {

namespace {

// Limits the formatted text only; the prefix that ELarderEngineError puts before it is not
// counted.
constexpr size_t MaxErrorStringLength = 254;
constexpr const char* UnknownErrorText = "An unknown error occurred";

std::string PlaceholderValue(TLarderErrorPlaceholder Item, const TLarderLastError& R) {
    switch (Item) {
    case phTable: return R.FLastErrorTableName;
    case phDatabase: return R.FLastErrorDatabaseName;
    case phMessage: return R.FLastErrorMessage;
    case phField: return R.FLastErrorFieldName;
    case phIndex: return R.FLastErrorIndexName;
    case phLine: return std::to_string(R.FLastErrorLine);
    case phColumn: return std::to_string(R.FLastErrorColumn);
    // The signed session ID is shown as unsigned, so -1 would appear as 4294967295.
    case phSessionID: return std::to_string(static_cast<uint32_t>(R.FLastErrorSessionID));
    case phOSError: return std::to_string(R.FLastOSErrorNumber);
    case phUser: return R.FLastErrorUserName;
    case phRemote: return R.FLastErrorRemoteName;
    case phProcedure: return R.FLastErrorProcedureName;
    case phEvent: return R.FLastErrorEventName;
    }
    return {};
}

} // namespace

// Works only on the record passed in, so a raise can format its own context while it holds the
// section. A code without an entry gives the fixed unknown-error text.
std::string TLarderErrorRecord::FormatErrorString(uint16_t Code, const TLarderLastError& Record) {
    const TLarderErrorText* Entry = FindErrorText(Code);
    if (!Entry)
        return UnknownErrorText;
    std::string Result;
    size_t Next = 0;
    bool MessageShown = false;
    for (const char* P = Entry->Text; *P; ++P) {
        // Both letters merely mark a place; the item listed for that position decides what is
        // inserted and how. A '%' followed by anything else is copied as it stands, and one at the
        // very end is compared with the terminator, not read past it.
        if (P[0] == '%' && (P[1] == 's' || P[1] == 'u')) {
            // Items are used up from left to right. A marker beyond the last item disappears from
            // the text.
            if (Next < Entry->ItemCount) {
                MessageShown = MessageShown || Entry->Items[Next] == phMessage;
                Result += PlaceholderValue(Entry->Items[Next++], Record);
            }
            // Steps over the letter, while the loop's own increment steps over the '%'.
            ++P;
        } else {
            Result += *P;
        }
    }
    // The transfer texts name the file but have no place for the cause (a
    // full disk): a message given with them follows the text.
    if ((Code == errReadError || Code == errWriteError) && !MessageShown && !Record.FLastErrorMessage.empty())
        Result += " - " + Record.FLastErrorMessage;
    // Comes last so that an appended message counts towards the limit as well.
    if (Result.size() > MaxErrorStringLength)
        Result.resize(MaxErrorStringLength);
    return Result;
}

std::string TLarderErrorRecord::GetErrorString(uint16_t Code) {
    std::lock_guard Guard(FErrorSection);
    return FormatErrorString(Code, FLastError);
}

void TLarderErrorRecord::RaiseError(uint16_t Code, const TLarderErrorContext& C) {
    // The record and the exception built from it form one unit under the
    // section, so concurrent raises never mix their contexts.
    std::unique_lock Guard(FErrorSection);
    FLastError = TLarderLastError{};
    FLastError.FLastErrorNumber = Code;
    FLastError.FLastOSErrorNumber = FOSErrorNumber;
    FLastError.FLastErrorSessionID = C.SessionID;
    FLastError.FLastErrorColumn = C.Column;
    FLastError.FLastErrorLine = C.Line;
    FLastError.FLastErrorEventName = C.EventName;
    FLastError.FLastErrorProcedureName = C.ProcedureName;
    FLastError.FLastErrorMessage = C.Message;
    FLastError.FLastErrorIndexName = C.IndexName;
    FLastError.FLastErrorFieldName = C.FieldName;
    FLastError.FLastErrorTableName = C.TableName;
    FLastError.FLastErrorDatabaseName = C.DatabaseName;
    FLastError.FLastErrorUserName = C.UserName;
    FLastError.FLastErrorRemoteName = C.RemoteName;
    FLastError.FLastSocketErrorNumber = FSocketErrorNumber;
    // The pending numbers belong to this raise alone. Without clearing them, a later raise with no
    // system or socket failure behind it would report them again.
    FOSErrorNumber = 0;
    FSocketErrorNumber = 0;
    // Passing the record explicitly builds the exception from what was just filled in, with no
    // second lookup through LastError.
    ELarderEngineError Error(Code, FLastError);
    // The exception owns copies of all the texts, so the section can be released before the throw
    // and later raises can't change what it carries.
    Guard.unlock();
    throw Error;
}

uint16_t TLarderErrorRecord::ConvertExceptionToCode(const std::exception& E) {
    // Only engine errors carry a code of their own; any other standard exception becomes
    // errUnknownOSError.
    if (auto* Engine = dynamic_cast<const ELarderEngineError*>(&E))
        return Engine->ErrorCode;
    return errUnknownOSError;
}

uint16_t TLarderErrorRecord::ConvertExceptionToCode(std::exception_ptr E) {
    try {
        // Rethrowing a null pointer is undefined behaviour, so null goes straight to the general
        // code. Exceptions not derived from std::exception end there too, swallowed by the second
        // handler.
        if (E)
            std::rethrow_exception(E);
    } catch (const std::exception& Ex) {
        return ConvertExceptionToCode(Ex);
    } catch (...) {}
    return errUnknownOSError;
}

// Only the latest number is kept: a second call before the next raise replaces the first.
void TLarderErrorRecord::SetPendingOSError(uint32_t Number) {
    std::lock_guard Guard(FErrorSection);
    FOSErrorNumber = Number;
}

void TLarderErrorRecord::SetSocketError(uint32_t Number) {
    std::lock_guard Guard(FErrorSection);
    FSocketErrorNumber = Number;
}

TLarderLastError TLarderErrorRecord::LastError() {
    std::lock_guard Guard(FErrorSection);
    return FLastError;
}

// Looks at the number without using it up; RaiseError is what clears it.
uint32_t TLarderErrorRecord::PendingOSErrorNumber() {
    std::lock_guard Guard(FErrorSection);
    return FOSErrorNumber;
}

// LastError locks the section again, which works for a thread already holding it because the mutex
// is recursive.
ELarderEngineError::ELarderEngineError(uint16_t AErrorCode)
    : ELarderEngineError(AErrorCode, ErrorRecord().LastError()) {}

ELarderEngineError::ELarderEngineError(uint16_t AErrorCode, const TLarderLastError& R)
    : ErrorCode(AErrorCode),
      OSErrorCode(R.FLastOSErrorNumber),
      SocketErrorCode(R.FLastSocketErrorNumber),
      ErrorRemoteName(R.FLastErrorRemoteName),
      ErrorUserName(R.FLastErrorUserName),
      ErrorDatabaseName(R.FLastErrorDatabaseName),
      ErrorTableName(R.FLastErrorTableName),
      ErrorFieldName(R.FLastErrorFieldName),
      ErrorIndexName(R.FLastErrorIndexName),
      ErrorMessage(R.FLastErrorMessage),
      ErrorProcedureName(R.FLastErrorProcedureName),
      ErrorEventName(R.FLastErrorEventName),
      ErrorLine(R.FLastErrorLine),
      ErrorColumn(R.FLastErrorColumn) {
    std::string Text = TLarderErrorRecord::FormatErrorString(AErrorCode, R);
    // For code 100 the message starts with "Larder Engine Error # 100 ", followed by the formatted
    // text.
    std::string Message = "Larder Engine Error # ";
    Message.append(std::to_string(AErrorCode)).append(1, ' ').append(Text);
    SetMessage(std::move(Message));
}

// The static is built on the first call, and the language makes that initialization safe between
// threads. Callers get the same object, so they share one section and one set of pending numbers.
TLarderErrorRecord& ErrorRecord() {
    static TLarderErrorRecord Record;
    return Record;
}

} // namespace larder
