// Tables opened through the cursor, as any program using the engine opens
// them: a session of its own, the database manager of the directory (with
// its lock file, so every change takes the table's locks) and one cursor per
// table; and field values of record buffers read and written as texts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "larder/cursor.h"
#include "larder/session.h"

namespace larder::tool {

class TToolSession {
public:
    // Starts the engine when needed, a session and the database of the
    // directory (which must exist); the password, when given, is the session's.
    TToolSession(const std::string& Directory, const std::optional<std::string>& Password);
    TToolSession(const TToolSession&) = delete;
    TToolSession& operator=(const TToolSession&) = delete;

    TLarderSessionManager& Session() { return FOpened.Session(); }
    TLarderDatabaseManager& Database() { return FOpened.Database(); }
    const std::string& Directory() const { return FDirectory; }

    // An open cursor on the table, on its primary index; closed with the session.
    // A read-only open first makes sure the index file is there and readable:
    // the engine would re-create a missing one empty, losing every key.
    TLarderCursor& OpenTable(const std::string& TableName, bool Exclusive, bool ReadOnly = false);

private:
    void CheckIndexFile(const std::string& TableName);

    std::string FDirectory;
    TLarderDirectorySession FOpened;
    // Declared after the session, so closed before it.
    std::vector<std::unique_ptr<TLarderCursor>> FCursors;
};

// Selects the index of this name, given in UTF-8 like every name the tool
// reads (empty: the primary index).
void SelectIndex(TLarderCursor& Cursor, const std::string& Name);

// The cursor's fields in field order.
std::vector<const TLarderFieldDefinition*> CursorFields(const TLarderCursor& Cursor);
// A field by name, without regard to case; null when there is none.
const TLarderFieldDefinition* FindCursorField(const TLarderCursor& Cursor, const std::string& Name);

// A record buffer of the cursor's table that may hold open BLOBs: the ones
// it opened to write are freed with it.
class TToolRecord {
public:
    explicit TToolRecord(TLarderCursor& Cursor);
    ~TToolRecord();
    TToolRecord(const TToolRecord&) = delete;
    TToolRecord& operator=(const TToolRecord&) = delete;

    uint8_t* Data() { return FBytes.data(); }
    // The name the cursor's table was opened by.
    const std::string& TableName() const;
    // A new record: zeroed, then the field defaults. Frees BLOBs still open.
    void Init();
    // Zeroed, without defaults (search keys). Frees BLOBs still open.
    void Clear();

    // The field's text, or nothing for a null field. BLOB contents are read
    // through the cursor's BLOB operations. EFieldValueError for a damaged value.
    std::optional<std::string> GetText(const TLarderFieldDefinition& Field);
    // Stores a text, or with nothing blanks the field. BLOB fields are opened
    // for writing and stay open until the record is freed or initialised, so
    // that AppendRecord writes them. EFieldValueError for a text that is no
    // value of the field.
    void PutText(const TLarderFieldDefinition& Field, const std::optional<std::string>& Text);
    // Frees the BLOBs this record opened.
    void FreeBlobs();
    // A BLOB field's stored bytes in pieces, as they are read; false for a
    // null field. Keeps memory to the cursor's BLOB buffer and one piece.
    bool ReadBlob(const TLarderFieldDefinition& Field, const std::function<void(const uint8_t*, std::size_t)>& Piece);

private:
    TLarderCursor& FCursor;
    std::vector<uint8_t> FBytes;
    std::vector<uint16_t> FOpenBlobs;
};

// A record's texts in field order (nothing for a null field).
using TRecordTexts = std::vector<std::optional<std::string>>;
TRecordTexts ReadRecordTexts(TToolRecord& Record, const std::vector<const TLarderFieldDefinition*>& Fields);

// Output forms of records: CSV (header row of field names, CRLF line ends)
// and JSON lines (one object per record, numbers as JSON numbers where exact).
std::string CsvHeaderLine(const std::vector<const TLarderFieldDefinition*>& Fields);
std::string CsvRecordLine(const TRecordTexts& Texts);
// The same lines written straight to the stream, BLOB fields piece by
// piece, so that a large BLOB is never held as text. EFieldValueError (naming
// the field) for a damaged value or BLOB.
void WriteRecordLine(TToolRecord& Record, const std::vector<const TLarderFieldDefinition*>& Fields, bool Json,
                     std::ostream& Out);
std::string JsonRecordLine(const std::vector<const TLarderFieldDefinition*>& Fields, const TRecordTexts& Texts);
// A field name in UTF-8 (names are code-page text like every other).
std::string FieldNameText(const TLarderFieldDefinition& Field);

} // namespace larder::tool
