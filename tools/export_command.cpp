// larder-tool export DIR TABLE and larder-tool get DIR TABLE VALUE...: records
// read through the cursor, in the order of an index, written as CSV or JSON
// lines (get also as "name: value" lines).
#include <cstring>
#include <limits>

#include "larder/errors.h"
#include "larder/records.h"
#include "tools/field_values.h"
#include "tools/tool_database.h"
#include "tools/tool_filters.h"
#include "tools/tool_table.h"

namespace larder::tool {

namespace {

constexpr const char* ExportUsage =
    "usage: larder-tool export DIR TABLE [--index NAME] [--format csv|jsonl] [--filter EXPR]... "
    "[--case-insensitive] [--no-partial] [--password-file FILE]\n";
constexpr const char* GetUsage =
    "usage: larder-tool get DIR TABLE [--index NAME] [--format text|csv|jsonl] [--password-file FILE] VALUE...\n";

// get: exit 1 means only that no record has the key.
constexpr int ExitGetError = 2;

// A search value that does not fit its key field.
class EKeyValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Stores one search value for the key field Code in the record.
void PutKeyValue(TLarderCursor& Cursor, TToolRecord& Record, uint16_t Code, const std::string& Value) {
    if (Code == RecordIDFieldNum) {
        int64_t ID = 0;
        // The limits make the cast below lossless: 2147483648 is refused instead of wrapping to a
        // negative ID.
        if (!ParseIntegerText(Value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), ID))
            throw EKeyValueError("RecordID: '" + Value + "' is not a valid record ID");
        SetRecordID(Record.Data(), static_cast<int32_t>(ID));
        return;
    }
    if (Code == RecordHashFieldNum) {
        std::vector<uint8_t> Bytes;
        // The size check protects the copy below, which writes as many bytes as were parsed. Two
        // digits make one byte, so 32 digits fill the 16 bytes of the digest.
        if (!ParseHexText(Value, Bytes) || Bytes.size() != sizeof(TMD5Digest))
            throw EKeyValueError("RecordHash: '" + Value + "' is not 32 hexadecimal digits");
        std::memcpy(Record.Data() + RecordHashOffset, Bytes.data(), Bytes.size());
        return;
    }
    const TLarderFieldDefinition* Field = Cursor.GetFieldDefinitionByNumber(Code);
    if (Field == nullptr)
        throw EKeyValueError("the index names field number " + std::to_string(Code) + ", which the table lacks");
    try {
        // An empty argument searches for a null value.
        Record.PutText(*Field, Value.empty() ? std::nullopt : std::optional<std::string>(Value));
    } catch (const EFieldValueError& E) {
        // Puts the field's name in front of the message, so that someone who gave several values
        // can see which one is wrong.
        throw EKeyValueError(FieldNameText(*Field) + ": " + E.what());
    }
}

} // namespace

// Writes the header and records as they are read, without collecting them first, so large tables
// need little memory here. The index and the filters are set before the first output, so an error
// in either leaves Out empty.
int RunExport(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    // Looks through the raw arguments before parsing, because --to-sqlite is not among the options
    // listed below. It is found at any position, alone or with a value after an equals sign, and
    // the other command gets the arguments unchanged.
    for (const std::string& A : Args)
        if (A == "--to-sqlite" || A.rfind("--to-sqlite=", 0) == 0)
            return RunExportToSqlite(Args, Out, Err);
    TToolArguments Arguments;
    std::string Error;
    std::vector<std::string> ValueOptions = {"--index", "--format", "--password-file"};
    ValueOptions.insert(ValueOptions.end(), FilterValueOptions.begin(), FilterValueOptions.end());
    // The order matters: the filter check runs only when parsing succeeded and two names were
    // given. With one name, Error is still empty and the message asks for DIR TABLE.
    if (!ParseArguments(Args, ValueOptions, FilterFlags, Arguments, Error) || Arguments.Positional.size() != 2 ||
        !(Error = FilterOptionsProblem(Arguments)).empty()) {
        Err << "larder-tool export: " << (Error.empty() ? "expected DIR TABLE" : Error) << "\n" << ExportUsage;
        return ExitUsage;
    }
    const std::string Format = Arguments.Option("--format").value_or("csv");
    if (Format != "csv" && Format != "jsonl") {
        Err << "larder-tool export: --format takes csv or jsonl, not '" << Format << "'\n" << ExportUsage;
        return ExitUsage;
    }
    std::optional<std::string> Password;
    if (!ReadToolPassword(Arguments, Password, Error)) {
        Err << "larder-tool export: " << Error << "\n";
        return ExitFailed;
    }
    long Written = 0;
    try {
        TToolSession Session(Arguments.Positional[0], Password);
        TLarderCursor& Cursor = Session.OpenTable(Arguments.Positional[1], false, true);
        SelectIndex(Cursor, Arguments.Option("--index").value_or(""));
        AddToolFilters(Cursor, Arguments, true);
        const std::vector<const TLarderFieldDefinition*> Fields = CursorFields(Cursor);
        // The header does not depend on any record, so a CSV export with no matching rows still
        // has its column names, while a JSON lines export is then empty.
        if (Format == "csv")
            Out << CsvHeaderLine(Fields);
        TToolRecord Record(Cursor);
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(Record.Data()) == CursorResultOK) {
            try {
                WriteRecordLine(Record, Fields, Format == "jsonl", Out);
            } catch (const EFieldValueError& E) {
                // Caught inside the loop, where the record's position and ID are still known.
                // Written counts finished records, so the failing one is Written + 1; the lines of
                // earlier records have already gone to Out.
                Err << "larder-tool export: record " << Written + 1 << " (RecordID " << GetRecordID(Record.Data())
                    << ") of " << Arguments.Positional[1] << ": " << E.what() << "\n";
                return ExitFailed;
            }
            ++Written;
        }
        // Buffered output may fail only when it is flushed, for instance on a full disk. Testing
        // the stream without flushing first could report success for a file that was cut short.
        Out.flush();
        if (!Out) {
            Err << "larder-tool export: the output could not be written\n";
            return ExitFailed;
        }
    } catch (const std::exception& E) {
        Err << "larder-tool export: " << ErrorText(E, Arguments.Positional[0], Arguments.Positional[1]) << "\n";
        // A faulty filter can come to light only once the table is open, yet it is still a mistake
        // in the arguments and returns the usage code.
        return IsFilterError(E) ? ExitUsage : ExitFailed;
    }
    return ExitOK;
}

// Builds a search record from the values, finds one record with it and prints that record. The
// values belong to the key fields of the chosen index in order, and may cover only its leading
// fields.
int RunGet(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    TToolArguments Arguments;
    std::string Error;
    if (!ParseArguments(Args, {"--index", "--format", "--password-file"}, {}, Arguments, Error) ||
        Arguments.Positional.size() < 3) {
        Err << "larder-tool get: " << (Error.empty() ? "expected DIR TABLE VALUE..." : Error) << "\n" << GetUsage;
        return ExitUsage;
    }
    const std::string Format = Arguments.Option("--format").value_or("text");
    if (Format != "text" && Format != "csv" && Format != "jsonl") {
        Err << "larder-tool get: --format takes text, csv or jsonl, not '" << Format << "'\n" << GetUsage;
        return ExitUsage;
    }
    std::optional<std::string> Password;
    if (!ReadToolPassword(Arguments, Password, Error)) {
        Err << "larder-tool get: " << Error << "\n";
        return ExitGetError;
    }
    const std::vector<std::string> Values(Arguments.Positional.begin() + 2, Arguments.Positional.end());
    try {
        TToolSession Session(Arguments.Positional[0], Password);
        TLarderCursor& Cursor = Session.OpenTable(Arguments.Positional[1], false, true);
        SelectIndex(Cursor, Arguments.Option("--index").value_or(""));
        const TLarderIndexDefinition* Index = Cursor.GetIndexDefinition(Cursor.GetIndexPos());
        std::size_t KeyFields = 0;
        // Counts key fields up to the first zero entry, and no further than the index's own count
        // or the array limit: entries 3, 5, 0 give 2. Without an index the count stays 0.
        while (Index != nullptr && KeyFields < Index->KeyFieldCount && KeyFields < MaxKeyFields &&
               Index->KeyFields[KeyFields] != 0)
            ++KeyFields;
        // This also covers the case of no index: at least one value was given, which is more than
        // 0 key fields, so the function returns before Index is dereferenced below.
        if (Values.size() > KeyFields) {
            Err << "larder-tool get: the index has " << KeyFields << " key field" << (KeyFields == 1 ? "" : "s") << ", "
                << Values.size() << " values given\n";
            return ExitUsage;
        }
        TToolRecord Search(Cursor);
        // Clears the whole search record first, as only the fields named by the given values are
        // set afterwards.
        Search.Clear();
        try {
            for (std::size_t I = 0; I < Values.size(); ++I) PutKeyValue(Cursor, Search, Index->KeyFields[I], Values[I]);
        } catch (const EKeyValueError& E) {
            Err << "larder-tool get: " << E.what() << "\n";
            return ExitGetError;
        }
        TToolRecord Found(Cursor);
        // The number of values is passed along, so with two values for an index of four key fields
        // the search uses the first two.
        if (!Cursor.Find(false, Search.Data(), static_cast<uint32_t>(Values.size()), false, 0, Found.Data())) {
            Err << "larder-tool get: no record of " << Arguments.Positional[1] << " has that key\n";
            return ExitFailed;
        }
        const std::vector<const TLarderFieldDefinition*> Fields = CursorFields(Cursor);
        TRecordTexts Texts;
        try {
            // All fields are turned into text before anything is written, so a field that cannot
            // be read leaves no half-printed record on Out.
            Texts = ReadRecordTexts(Found, Fields);
        } catch (const EFieldValueError& E) {
            Err << "larder-tool get: the record (RecordID " << GetRecordID(Found.Data()) << ") of "
                << Arguments.Positional[1] << ": " << E.what() << "\n";
            return ExitGetError;
        }
        if (Format == "csv") {
            Out << CsvHeaderLine(Fields) << CsvRecordLine(Texts);
        } else if (Format == "jsonl") {
            Out << JsonRecordLine(Fields, Texts);
        } else {
            // A null field is printed as its name and colon with nothing after them.
            for (std::size_t I = 0; I < Fields.size(); ++I)
                Out << FieldNameText(*Fields[I]) << ": " << Texts[I].value_or("") << "\n";
        }
    } catch (const std::exception& E) {
        Err << "larder-tool get: " << ErrorText(E, Arguments.Positional[0], Arguments.Positional[1]) << "\n";
        return ExitGetError;
    }
    return ExitOK;
}

} // namespace larder::tool
