// The component errors: EDatabaseError with fixed texts and no code. Engine
// failures from the layers below arrive as ELarderEngineError and pass
// through untouched.
#pragma once

#include <string>
#include <string_view>

#include "engine/errors/database_error.h"

namespace larder {

// Engine, session and database components.
inline constexpr const char* SEngineActive = "Cannot perform this operation when the engine is active";
inline constexpr const char* SEngineNotActive = "Cannot perform this operation when the engine is not active";
// The quotes belong to the template, so the name is passed bare.
inline constexpr const char* SInvalidSessionName = "Session name '%s' is not valid";
inline constexpr const char* SDuplicateSessionName = "Session name '%s' already exists";
inline constexpr const char* SSessionNameMissing = "Session name is missing";
// Without a placeholder, this goes to the DatabaseError form that takes the text alone; an
// argument passed with it would be dropped silently.
inline constexpr const char* SSessionNotActive = "Cannot perform this operation on an inactive session";
inline constexpr const char* SSessionActive = "Cannot perform this operation on an active session";
inline constexpr const char* SAutoSessionActive = "Cannot perform this operation on the active auto-session";
inline constexpr const char* SAutoSessionExclusive = "The active auto-session can be the only active session";
inline constexpr const char* SAutoSessionExists = "This auto-session already exists";
inline constexpr const char* SDatabaseNameMissing = "Database name is missing";
inline constexpr const char* SInvalidDatabaseName = "Database name '%s' is not valid";
inline constexpr const char* SDuplicateDatabaseName = "Database name '%s' already exists";
inline constexpr const char* SDatabaseOpen = "Cannot perform this operation on an open database";
inline constexpr const char* SDatabaseClosed = "Cannot perform this operation on a closed database";
// Takes the database name as its one argument, as does SNotInTransaction for the opposite state.
inline constexpr const char* SInTransaction = "Database '%s' already has an active transaction";
inline constexpr const char* SNotInTransaction = "Database '%s' has no active transaction";

// The table dataset.
inline constexpr const char* SMissingTableName = "Missing table name";
inline constexpr const char* SNoTableHandle = "Error creating table handle";
// Raised when a write stream is created on a table in a state other than dsEdit or dsInsert.
inline constexpr const char* SNotEditing = "Dataset is not in edit or insert mode";
inline constexpr const char* SNotIndexField = "Field '%s' is not in the current index";
// A BLOB stream raises this in two cases: when a write stream is asked for on a read-only field,
// and when Write or SetSize is called on a stream opened for reading, even if the field itself is
// writable.
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SNoIndexFields = "No fields defined for the current index";
// Carries no field name, unlike SIndexFieldMissing below, which needs one.
inline constexpr const char* SFieldIndexError = "Field index out of range";
inline constexpr const char* SIndexFieldMissing = "Cannot access index field '%s'";
inline constexpr const char* SNoFieldsForLocate = "No fields specified for locate";
inline constexpr const char* STooManyLocateFields = "Too many fields for locate";
inline constexpr const char* SBlobInLocate = "Blob field '%s' not allowed in locate or lookup";
inline constexpr const char* SCircularDataLink = "Circular data links are not allowed";
inline constexpr const char* SIncompatibleTables = "Source and destination tables are incompatible";
// There is one placeholder for all the fields, so the caller joins several names into a single
// argument.
inline constexpr const char* SNoIndexForFields = "No index for fields '%s'";

// The dataset base and its fields.
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
// Also what a BLOB stream raises when the table gives it no record buffer.
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
// Three arguments, and their order matters because they are placed by position: the field name,
// the expected type, then the actual one.
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
// The sizes are passed as text despite "%d", so the caller converts them first. With "Code", "20"
// and "10" the message reads: Size mismatch for field 'Code', expecting: 20 actual: 10.
inline constexpr const char* SFieldSizeMismatch = "Size mismatch for field '%s', expecting: %d actual: %d";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SNotBrowsing = "Dataset not in browse mode";
// The rejected value comes first and the field name second, the reverse of the mismatch texts
// above. The float, boolean and date texts keep this same order.
inline constexpr const char* SInvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr const char* SInvalidFloatValue = "'%s' is not a valid floating point value for field '%s'";
inline constexpr const char* SInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* SInvalidDateTimeValue = "'%s' is not a valid date and time for field '%s'";
// Value first, then field, as above, but the value appears without quotes.
inline constexpr const char* SFieldOutOfRange = "%s is not a valid value for field '%s'";
// Here the field name leads again, and the second argument says what it was to be read or written
// as.
inline constexpr const char* SFieldAccessError = "Field '%s' cannot be read or written as %s";
inline constexpr const char* SNotInCodePage = "Field '%s': the text holds a character the code page cannot represent";
// Has no placeholder, so the password itself does not get into the message.
inline constexpr const char* SPasswordNotInCodePage = "The password holds a character the code page cannot represent";
// Raised by TLarderComponent::SetName with the requested name, when another component of the same
// owner has it in any letter case.
inline constexpr const char* SDuplicateComponentName = "A component named %s already exists";

// Raises EDatabaseError with the text, each "%s" or "%d" in turn replaced by
// the next argument.
[[noreturn]] void DatabaseError(std::string_view Text);
// The number of arguments picks the overload, and nothing checks it against the placeholders:
// SFieldTypeMismatch with only a field name would compile and leave both types blank.
[[noreturn]] void DatabaseError(std::string_view Format, std::string_view Arg1);
[[noreturn]] void DatabaseError(std::string_view Format, std::string_view Arg1, std::string_view Arg2);
[[noreturn]] void DatabaseError(std::string_view Format, std::string_view Arg1, std::string_view Arg2,
                                std::string_view Arg3);
// Builds the text without raising anything. The views need to last only for the call, since their
// characters are copied into the returned string.
std::string FormatMessage(std::string_view Format, std::initializer_list<std::string_view> Args);

} // namespace larder
