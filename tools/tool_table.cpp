// larder-tool's session, database and cursors, and record fields as texts.
#include "tools/tool_table.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

#include "larder/check.h"
#include "larder/cursor.h"
#include "larder/database.h"
#include "larder/engine.h"
#include "larder/errors.h"
#include "larder/records.h"
#include "larder/session.h"
#include "larder/text.h"
#include "sql/blob_read_guard.h"
#include "tools/csv.h"
#include "tools/field_values.h"
#include "tools/json.h"
#include "tools/tool_database.h"

namespace larder::tool {

namespace {

// The name the tool's database is known by inside its session.
constexpr const char* ToolDatabaseName = "LarderTool";
// BLOB contents are read in pieces of this size.
constexpr int32_t BlobReadPiece = 65536;

// Opens tables for the tool's commands and turns record fields into text and back. TToolSession
// checks the directory and keeps the cursors it opens; TToolRecord holds one record buffer for
// such a cursor and must not outlive it. Reading goes from GetField or GetBlob through the field
// conversions to CSV or JSON lines, and writing goes from text through TextToFieldValue to
// PutField or PutBlob. BLOBs opened for writing stay open in the record until Init, Clear or the
// destructor frees them.
bool SameName(const std::string& A, const std::string& B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return std::toupper(static_cast<unsigned char>(X)) == std::toupper(static_cast<unsigned char>(Y));
           });
}

using sql::TBlobReadGuard;

} // namespace

namespace {

// A failure reading a field, named with the field, the engine's message in UTF-8.
EFieldValueError FieldError(const TToolRecord& Record, const TLarderFieldDefinition& Field, const std::exception& E) {
    // The table name is passed along so that it stays as given while the rest of the engine's
    // message is converted.
    return EFieldValueError("field '" + FieldNameText(Field) + "': " + MessageText(E, {Record.TableName()}));
}

// The directory once it is known to be one.
const std::string& CheckedDirectory(const std::string& Directory) {
    // Returning the argument lets the check run inside a constructor's initializer list.
    CheckDirectory(Directory);
    return Directory;
}

} // namespace

TToolSession::TToolSession(const std::string& Directory, const std::optional<std::string>& Password)
    : FDirectory(CheckedDirectory(Directory)),
      FOpened(ToolDatabaseName, Directory, Password.value_or("")) {}

// Called before a read-only open, so that a lost index file is reported by itself. A locked table
// is left unexamined.
void TToolSession::CheckIndexFile(const std::string& TableName) {
    std::string Problem;
    try {
        TTableFiles Files(FDirectory, TableName, FOpened.Session(), true);
        if (!Files.Locked() && !Files.IndexPresent())
            Problem = Files.IndexProblem();
    } catch (const std::exception&) {
        // Whatever keeps the table from opening at all, the open reports.
        return;
    }
    // Thrown outside the try block; inside it, the catch above would swallow this message too.
    if (!Problem.empty())
        throw std::runtime_error("the index file of the table " + TableName + " is missing or damaged (" + Problem +
                                 "); restore it from a backup. A command that writes to the table would "
                                 "re-create it empty, losing every index and key");
}

TLarderCursor& TToolSession::OpenTable(const std::string& TableName, bool Exclusive, bool ReadOnly) {
    if (ReadOnly)
        CheckIndexFile(TableName);
    TLarderCursorOptions Options;
    Options.TableName = TableName;
    Options.Exclusive = Exclusive;
    Options.ReadOnly = ReadOnly;
    // Held by the local pointer until OpenCursor has succeeded, so a failed open destroys the
    // cursor and leaves FCursors unchanged.
    auto Cursor = std::make_unique<TLarderCursor>(FOpened.Database());
    Cursor->SetOptions(Options);
    Cursor->OpenCursor();
    FCursors.push_back(std::move(Cursor));
    // FCursors stores pointers, so this reference stays valid when later tables are added.
    return *FCursors.back();
}

void SelectIndex(TLarderCursor& Cursor, const std::string& Name) {
    std::string CodePageName;
    // Index names are kept in the code page, so a name with no form there cannot exist and is
    // reported as missing.
    if (!larder::os::UTF8ToCodePage(Name, CodePageName))
        throw std::runtime_error("the table has no index '" + Name + "'");
    Cursor.SetIndexName(CodePageName);
}

std::vector<const TLarderFieldDefinition*> CursorFields(const TLarderCursor& Cursor) {
    std::vector<const TLarderFieldDefinition*> Fields;
    // Field numbers start at 1, so the definition of field N sits at position N - 1 of the result.
    for (uint16_t Num = 1; Num <= Cursor.GetFieldCount(); ++Num)
        Fields.push_back(Cursor.GetFieldDefinitionByNumber(Num));
    return Fields;
}

// Compares bytes without regard to case and returns the first match, or null. Name must be in the
// code page, as the field names are.
const TLarderFieldDefinition* FindCursorField(const TLarderCursor& Cursor, const std::string& Name) {
    for (const TLarderFieldDefinition* Field : CursorFields(Cursor))
        if (Field != nullptr && SameName(Field->FieldName.Get(), Name))
            return Field;
    return nullptr;
}

TToolRecord::TToolRecord(TLarderCursor& Cursor) : FCursor(Cursor), FBytes(Cursor.GetRecordSize(), 0) {}

TToolRecord::~TToolRecord() {
    // An exception leaving a destructor would end the process.
    try {
        FreeBlobs();
    } catch (...) {
        // Nothing is left to save: the cursor frees its BLOBs when it closes.
    }
}

void TToolRecord::Init() {
    // Must come before the buffer is overwritten, because FreeBlob is given the record bytes of
    // the field it releases.
    FreeBlobs();
    FCursor.InitRecord(FBytes.data());
}

void TToolRecord::Clear() {
    FreeBlobs();
    std::fill(FBytes.begin(), FBytes.end(), 0);
}

void TToolRecord::FreeBlobs() {
    while (!FOpenBlobs.empty()) {
        const uint16_t FieldNum = FOpenBlobs.back();
        // Removed from the list before the call, so a BLOB whose release throws is not tried again
        // by the next FreeBlobs.
        FOpenBlobs.pop_back();
        FCursor.FreeBlob(FieldNum, FBytes.data());
    }
}

// Null fields answer nullopt, which keeps them apart from an empty text. For a BLOB field GetField
// serves only as the null test; the content is then read through OpenBlob and GetBlob.
std::optional<std::string> TToolRecord::GetText(const TLarderFieldDefinition& Field) {
    std::vector<uint8_t> Value(std::max<std::size_t>(Field.DataSize, 8), 0);
    if (!FCursor.GetField(Field.FieldNum, FBytes.data(), Value.data()))
        return std::nullopt;
    if (!IsBlobField(Field))
        return FieldValueToText(Field, Value.data(), Field.DataSize);

    const int32_t Size = FCursor.OpenBlob(Field.FieldNum, FBytes.data(), bmRead);
    TBlobReadGuard Guard(FCursor, Field.FieldNum, FBytes.data());
    std::vector<uint8_t> Content(static_cast<std::size_t>(std::max(Size, 0)));
    int32_t Done = 0;
    // A BLOB of 150000 bytes is read as 65536, 65536 and 18928. The offset advances by what was
    // actually delivered, and a read that delivers nothing ends the loop.
    while (Done < Size) {
        int32_t Actual = 0;
        FCursor.GetBlob(Field.FieldNum, FBytes.data(), Done, Content.data() + Done,
                        std::min(BlobReadPiece, Size - Done), Actual);
        if (Actual <= 0)
            break;
        Done += Actual;
    }
    // Drops the unread tail if the BLOB ended before its stated size.
    Content.resize(static_cast<std::size_t>(Done));
    return FieldValueToText(Field, Content.data(), Content.size());
}

// Sets a field from text, or to null without one. The first write to a BLOB field opens it and
// records its number; later writes to that field reuse the open BLOB, which is why the null case
// also has two branches.
void TToolRecord::PutText(const TLarderFieldDefinition& Field, const std::optional<std::string>& Text) {
    const bool Open = std::find(FOpenBlobs.begin(), FOpenBlobs.end(), Field.FieldNum) != FOpenBlobs.end();
    if (!Text) {
        if (Open)
            FCursor.TruncateBlob(Field.FieldNum, FBytes.data(), 0);
        else
            FCursor.PutField(Field.FieldNum, FBytes.data(), nullptr);
        return;
    }
    if (!IsBlobField(Field)) {
        const std::vector<uint8_t> Value = TextToFieldValue(Field, *Text);
        FCursor.PutField(Field.FieldNum, FBytes.data(), Value.data());
        return;
    }
    // A bad hexadecimal text is refused as a whole, before anything is written.
    if (!IsMemoField(Field) && !IsHexText(*Text))
        TextToFieldValue(Field, *Text);
    if (Open) {
        // Emptied first, or the tail of a longer earlier value would remain behind a shorter new
        // one.
        FCursor.TruncateBlob(Field.FieldNum, FBytes.data(), 0);
    } else {
        FCursor.OpenBlob(Field.FieldNum, FBytes.data(), bmReadWrite);
        // Recorded only after the open succeeded, so FreeBlobs does not release a BLOB that was
        // not opened.
        FOpenBlobs.push_back(Field.FieldNum);
    }
    // Converted and written piece by piece, so that a large BLOB is held only
    // as its text and in the cursor's BLOB buffer, not in further copies.
    const std::string& T = *Text;
    // Run twice below, once to add up the sizes and once to write. It cuts the text at the same
    // places both times, so the total matches the bytes written.
    auto EachPiece = [&](const std::function<void(const std::vector<uint8_t>&)>& Use) {
        std::size_t Pos = 0;
        while (Pos < T.size()) {
            // The piece size is even, so with two digits per byte a cut in hexadecimal text falls
            // between bytes: 65536 digits make 32768 bytes.
            std::size_t End = std::min(T.size(), Pos + BlobReadPiece);
            if (IsMemoField(Field)) {
                // Never between the bytes of one UTF-8 character.
                while (End < T.size() && End > Pos && (static_cast<unsigned char>(T[End]) & 0xC0) == 0x80) --End;
                // Reached only when the text is malformed and a whole piece consists of
                // continuation bytes; taking the full piece keeps the loop moving.
                if (End == Pos)
                    End = std::min(T.size(), Pos + BlobReadPiece);
            }
            Use(TextToFieldValue(Field, std::string_view(T).substr(Pos, End - Pos)));
            Pos = End;
        }
    };
    // The stored size first, so the BLOB buffer is sized once instead of
    // growing (and being copied) piece by piece.
    int64_t Total = 0;
    EachPiece([&](const std::vector<uint8_t>& Value) { Total += static_cast<int64_t>(Value.size()); });
    // BLOB sizes and offsets are 32-bit, so this test also keeps the casts and Offset below from
    // overflowing.
    if (Total > std::numeric_limits<int32_t>::max())
        throw EFieldValueError("the value has " + std::to_string(Total) + " bytes, more than a BLOB holds");
    // An empty text leaves the BLOB open and empty. Going on would compute the offset -1.
    if (Total == 0)
        return;
    const uint8_t Zero = 0;
    // One zero byte at the last position sets the size: a total of 100000 writes at offset 99999.
    // The second pass then overwrites it with real content.
    FCursor.PutBlob(Field.FieldNum, FBytes.data(), static_cast<int32_t>(Total - 1), &Zero, 1);
    int32_t Offset = 0;
    EachPiece([&](const std::vector<uint8_t>& Value) {
        if (!Value.empty())
            FCursor.PutBlob(Field.FieldNum, FBytes.data(), Offset, Value.data(), static_cast<int32_t>(Value.size()));
        Offset += static_cast<int32_t>(Value.size());
    });
}

// Streams the content to Piece without collecting it. False means null; an empty BLOB answers true
// without a call of Piece. The buffer is reused for the next read, so Piece must not keep the
// pointer.
bool TToolRecord::ReadBlob(const TLarderFieldDefinition& Field,
                           const std::function<void(const uint8_t*, std::size_t)>& Piece) {
    std::vector<uint8_t> Value(std::max<std::size_t>(Field.DataSize, 8), 0);
    if (!FCursor.GetField(Field.FieldNum, FBytes.data(), Value.data()))
        return false;
    const int32_t Size = FCursor.OpenBlob(Field.FieldNum, FBytes.data(), bmRead);
    TBlobReadGuard Guard(FCursor, Field.FieldNum, FBytes.data());
    std::vector<uint8_t> Buffer(static_cast<std::size_t>(std::min(BlobReadPiece, std::max(Size, 0))));
    int32_t Done = 0;
    while (Done < Size) {
        int32_t Actual = 0;
        FCursor.GetBlob(Field.FieldNum, FBytes.data(), Done, Buffer.data(), std::min(BlobReadPiece, Size - Done),
                        Actual);
        if (Actual <= 0)
            break;
        Piece(Buffer.data(), static_cast<std::size_t>(Actual));
        Done += Actual;
    }
    return true;
}

const std::string& TToolRecord::TableName() const { return FCursor.TableManager().TableName(); }

// Answers one entry for each field, in the order of Fields, so both lists can be walked with the
// same index. The first field that fails ends the whole record.
TRecordTexts ReadRecordTexts(TToolRecord& Record, const std::vector<const TLarderFieldDefinition*>& Fields) {
    TRecordTexts Texts;
    Texts.reserve(Fields.size());
    for (const TLarderFieldDefinition* Field : Fields) {
        // A damaged value or BLOB chain is reported with the field it is in.
        try {
            Texts.push_back(Record.GetText(*Field));
        } catch (const EFieldValueError& E) {
            throw FieldError(Record, *Field, E);
        } catch (const ELarderEngineError& E) {
            throw FieldError(Record, *Field, E);
        }
    }
    return Texts;
}

std::string FieldNameText(const TLarderFieldDefinition& Field) {
    return larder::os::CodePageToUTF8(Field.FieldName.Get());
}

std::string CsvHeaderLine(const std::vector<const TLarderFieldDefinition*>& Fields) {
    std::vector<TCsvCell> Cells;
    for (const TLarderFieldDefinition* Field : Fields) Cells.push_back({FieldNameText(*Field), false});
    return CsvLine(Cells);
}

std::string CsvRecordLine(const TRecordTexts& Texts) {
    std::vector<TCsvCell> Cells;
    // The second member of the cell marks a null, so that it can be written differently from an
    // empty text.
    for (const std::optional<std::string>& Text : Texts)
        Cells.push_back(Text ? TCsvCell{*Text, false} : TCsvCell{std::string(), true});
    return CsvLine(Cells);
}

// Writes one record as a JSON object or a CSV row, streaming its BLOBs so that their text is not
// held as a whole. An exception from a BLOB can therefore arrive when part of the line has been
// written.
void WriteRecordLine(TToolRecord& Record, const std::vector<const TLarderFieldDefinition*>& Fields, bool Json,
                     std::ostream& Out) {
    // Every field but the BLOBs first: a damaged value stops the record before
    // any of it is written.
    TRecordTexts Texts(Fields.size());
    for (std::size_t I = 0; I < Fields.size(); ++I) {
        // The slot of a BLOB field stays empty and is not read later; the loop below handles these
        // fields separately.
        if (IsBlobField(*Fields[I]))
            continue;
        try {
            Texts[I] = Record.GetText(*Fields[I]);
        } catch (const EFieldValueError& E) {
            throw FieldError(Record, *Fields[I], E);
        }
    }
    auto Blob = [&](const TLarderFieldDefinition& Field,
                    const std::function<void(const uint8_t*, std::size_t)>& Piece) {
        try {
            return Record.ReadBlob(Field, Piece);
        } catch (const EFieldValueError& E) {
            throw FieldError(Record, Field, E);
        } catch (const ELarderEngineError& E) {
            throw FieldError(Record, Field, E);
        }
    };
    // A BLOB as text, piece by piece: memos from the code page (a character
    // cut between two pieces comes whole with the later one), other BLOBs in
    // hexadecimal. False for a null field.
    auto BlobText = [&](const TLarderFieldDefinition& Field, const std::function<void(std::string)>& Piece) {
        // One converter for each BLOB, since it carries the bytes of a character split between
        // pieces.
        larder::os::TCodePageStream Memo;
        const bool Present = Blob(Field, [&](const uint8_t* Bytes, std::size_t Size) {
            Piece(IsMemoField(Field) ? Memo.Convert(std::string_view(reinterpret_cast<const char*>(Bytes), Size), false)
                                     : FieldValueToText(Field, Bytes, Size));
        });
        // The final call hands over what the converter still holds after the last piece.
        if (Present && IsMemoField(Field))
            if (std::string Rest = Memo.Convert({}, true); !Rest.empty())
                Piece(std::move(Rest));
        return Present;
    };
    if (Json)
        Out << '{';
    for (std::size_t I = 0; I < Fields.size(); ++I) {
        const TLarderFieldDefinition& Field = *Fields[I];
        if (I > 0)
            Out << ',';
        if (Json)
            Out << JsonQuote(FieldNameText(Field)) << ':';
        if (!IsBlobField(Field)) {
            const std::optional<std::string>& Text = Texts[I];
            if (!Json)
                Out << CsvQuote(Text.value_or(std::string()), !Text);
            else if (!Text)
                Out << "null";
            else if (Field.DataType == dtBoolean)
                Out << (*Text == "TRUE" ? "true" : "false");
            else if (FieldTextIsJsonNumber(Field, *Text))
                Out << *Text;
            else
                Out << JsonQuote(*Text);
            continue;
        }
        if (Json) {
            // Whether the field is null is known only after the read, so the opening quote waits
            // for the first piece.
            bool Started = false;
            const bool Present = BlobText(Field, [&](std::string Text) {
                if (!Started)
                    Out << '"';
                Started = true;
                const std::string Quoted = JsonQuote(Text);
                // JsonQuote returns a complete string with its quotes. Leaving out the first and
                // last character lets several pieces join into one JSON string.
                Out.write(Quoted.data() + 1, static_cast<std::streamsize>(Quoted.size() - 2));
            });
            // Three endings: null for a null field, the closing quote after written pieces, and a
            // pair of quotes for a BLOB that gave none.
            Out << (!Present ? "null" : Started ? "\"" : "\"\"");
            continue;
        }
        // CSV: quoted when the text holds a separator, quote or line break, or
        // is empty; a first reading of the BLOB decides (memos only: hex never needs it).
        bool Quote = false;
        // Counts raw bytes; a memo that is present but has none must be quoted, because a bare
        // empty cell means null.
        std::size_t Total = 0;
        bool Present = true;
        if (IsMemoField(Field)) {
            Present = Blob(Field, [&](const uint8_t* Bytes, std::size_t Size) {
                Total += Size;
                for (std::size_t K = 0; K < Size && !Quote; ++K)
                    Quote = Bytes[K] == ',' || Bytes[K] == '"' || Bytes[K] == '\r' || Bytes[K] == '\n';
            });
            Quote = Quote || (Present && Total == 0);
        }
        // Nothing is written between the commas, which is the form of a null value.
        if (!Present)
            continue;
        if (Quote)
            Out << '"';
        bool Any = false;
        Present = BlobText(Field, [&](std::string Text) {
            Any = true;
            if (Quote) {
                std::string Doubled;
                Doubled.reserve(Text.size());
                for (char C : Text) {
                    // CSV doubles quotes inside a quoted cell, so say "hi" is written as say
                    // ""hi"".
                    if (C == '"')
                        Doubled += '"';
                    Doubled += C;
                }
                Text.swap(Doubled);
            }
            Out.write(Text.data(), static_cast<std::streamsize>(Text.size()));
        });
        if (Quote)
            Out << '"';
        else if (Present && !Any)
            Out << "\"\""; // an empty binary BLOB, as CsvQuote writes an empty text
    }
    // CSV rows end with CR LF, JSON lines with a single LF.
    Out << (Json ? "}\n" : "\r\n");
}

// Builds the line from texts already read, BLOBs included, so the whole record is held in memory.
// It stops at the shorter of the two lists, and nulls, booleans and numbers are written without
// quotes.
std::string JsonRecordLine(const std::vector<const TLarderFieldDefinition*>& Fields, const TRecordTexts& Texts) {
    std::string Line = "{";
    for (std::size_t I = 0; I < Fields.size() && I < Texts.size(); ++I) {
        if (I > 0)
            Line += ',';
        Line += JsonQuote(FieldNameText(*Fields[I]));
        Line += ':';
        const std::optional<std::string>& Text = Texts[I];
        if (!Text)
            Line += "null";
        else if (Fields[I]->DataType == dtBoolean)
            Line += *Text == "TRUE" ? "true" : "false";
        else if (FieldTextIsJsonNumber(*Fields[I], *Text))
            Line += *Text;
        else
            Line += JsonQuote(*Text);
    }
    return Line + "}\n";
}

} // namespace larder::tool
