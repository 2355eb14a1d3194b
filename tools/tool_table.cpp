// larder-tool's session, database and cursors, and record fields as texts.
#include "tools/tool_table.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "larder/cursor.h"
#include "larder/database.h"
#include "larder/engine.h"
#include "larder/session.h"
#include "larder/records.h"
#include "larder/text.h"
#include "tools/csv.h"
#include "tools/field_values.h"
#include "tools/json.h"

namespace larder::tool {

namespace {

// The name the tool's database is known by inside its session.
constexpr const char* ToolDatabaseName = "LarderTool";
// BLOB contents are read in pieces of this size.
constexpr int32_t BlobReadPiece = 65536;

bool SameName(const std::string& A, const std::string& B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return std::toupper(static_cast<unsigned char>(X)) == std::toupper(static_cast<unsigned char>(Y));
           });
}

// Frees one BLOB opened for reading, also when an error passes.
class TBlobReadGuard {
public:
    TBlobReadGuard(TLarderCursor& Cursor, uint16_t FieldNum, uint8_t* Record)
        : FCursor(Cursor), FFieldNum(FieldNum), FRecord(Record) {}
    ~TBlobReadGuard() {
        try {
            FCursor.FreeBlob(FFieldNum, FRecord);
        } catch (...) {
            // The read failed already; that error is the one to report.
        }
    }
    TBlobReadGuard(const TBlobReadGuard&) = delete;
    TBlobReadGuard& operator=(const TBlobReadGuard&) = delete;

private:
    TLarderCursor& FCursor;
    uint16_t FFieldNum;
    uint8_t* FRecord;
};

} // namespace

TToolSession::TToolSession(const std::string& Directory, const std::optional<std::string>& Password)
    : FDirectory(Directory) {
    TLarderEngineManager& E = Engine();
    if (!E.FInitialized)
        E.Initialize();
    FSession = E.StartSession();
    try {
        if (Password && !Password->empty())
            FSession->AddPassword(*Password);
        FDatabase = FSession->OpenDatabase(ToolDatabaseName, Directory);
    } catch (...) {
        E.CloseSession(FSession);
        throw;
    }
}

TToolSession::~TToolSession() {
    FCursors.clear();
    if (FDatabase != nullptr)
        FSession->CloseDatabase(FDatabase);
    Engine().CloseSession(FSession);
}

TLarderCursor& TToolSession::OpenTable(const std::string& TableName, bool Exclusive) {
    TLarderCursorOptions Options;
    Options.TableName = TableName;
    Options.Exclusive = Exclusive;
    auto Cursor = std::make_unique<TLarderCursor>(*FDatabase);
    Cursor->SetOptions(Options);
    Cursor->OpenCursor();
    FCursors.push_back(std::move(Cursor));
    return *FCursors.back();
}

std::vector<const TLarderFieldDefinition*> CursorFields(const TLarderCursor& Cursor) {
    std::vector<const TLarderFieldDefinition*> Fields;
    for (uint16_t Num = 1; Num <= Cursor.GetFieldCount(); ++Num)
        Fields.push_back(Cursor.GetFieldDefinitionByNumber(Num));
    return Fields;
}

const TLarderFieldDefinition* FindCursorField(const TLarderCursor& Cursor, const std::string& Name) {
    for (const TLarderFieldDefinition* Field : CursorFields(Cursor))
        if (Field != nullptr && SameName(Field->FieldName.Get(), Name))
            return Field;
    return nullptr;
}

TToolRecord::TToolRecord(TLarderCursor& Cursor) : FCursor(Cursor), FBytes(Cursor.GetRecordSize(), 0) {}

TToolRecord::~TToolRecord() {
    try {
        FreeBlobs();
    } catch (...) {
        // Nothing is left to save: the cursor frees its BLOBs when it closes.
    }
}

void TToolRecord::Init() {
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
        FOpenBlobs.pop_back();
        FCursor.FreeBlob(FieldNum, FBytes.data());
    }
}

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
    while (Done < Size) {
        int32_t Actual = 0;
        FCursor.GetBlob(Field.FieldNum, FBytes.data(), Done, Content.data() + Done, std::min(BlobReadPiece, Size - Done),
                        Actual);
        if (Actual <= 0)
            break;
        Done += Actual;
    }
    Content.resize(static_cast<std::size_t>(Done));
    return FieldValueToText(Field, Content.data(), Content.size());
}

void TToolRecord::PutText(const TLarderFieldDefinition& Field, const std::optional<std::string>& Text) {
    const bool Open = std::find(FOpenBlobs.begin(), FOpenBlobs.end(), Field.FieldNum) != FOpenBlobs.end();
    if (!Text) {
        if (Open)
            FCursor.TruncateBlob(Field.FieldNum, FBytes.data(), 0);
        else
            FCursor.PutField(Field.FieldNum, FBytes.data(), nullptr);
        return;
    }
    const std::vector<uint8_t> Value = TextToFieldValue(Field, *Text);
    if (!IsBlobField(Field)) {
        FCursor.PutField(Field.FieldNum, FBytes.data(), Value.data());
        return;
    }
    if (Open) {
        FCursor.TruncateBlob(Field.FieldNum, FBytes.data(), 0);
    } else {
        FCursor.OpenBlob(Field.FieldNum, FBytes.data(), bmReadWrite);
        FOpenBlobs.push_back(Field.FieldNum);
    }
    if (!Value.empty())
        FCursor.PutBlob(Field.FieldNum, FBytes.data(), 0, Value.data(), static_cast<int32_t>(Value.size()));
}

TRecordTexts ReadRecordTexts(TToolRecord& Record, const std::vector<const TLarderFieldDefinition*>& Fields) {
    TRecordTexts Texts;
    Texts.reserve(Fields.size());
    for (const TLarderFieldDefinition* Field : Fields)
        Texts.push_back(Record.GetText(*Field));
    return Texts;
}

std::string FieldNameText(const TLarderFieldDefinition& Field) {
    return larder::os::CodePageToUTF8(Field.FieldName.Get());
}

std::string CsvHeaderLine(const std::vector<const TLarderFieldDefinition*>& Fields) {
    std::vector<TCsvCell> Cells;
    for (const TLarderFieldDefinition* Field : Fields)
        Cells.push_back({FieldNameText(*Field), false});
    return CsvLine(Cells);
}

std::string CsvRecordLine(const TRecordTexts& Texts) {
    std::vector<TCsvCell> Cells;
    for (const std::optional<std::string>& Text : Texts)
        Cells.push_back(Text ? TCsvCell{*Text, false} : TCsvCell{std::string(), true});
    return CsvLine(Cells);
}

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
