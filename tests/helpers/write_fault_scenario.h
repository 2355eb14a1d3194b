// The table and the row of the write-fault tests, shared by the tests and the
// helper process that stops between two writes.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/managers/table_creation.h"
#include "engine/types/field_types.h"

namespace larder::test {

// The helper's exit code when it stopped before a write.
inline constexpr int StoppedExitCode = 77;

// Name (unique secondary index), Qty (secondary index), Memo (a BLOB) on
// small index pages, so that a few rows split pages.
inline TLarderTableDesign WriteFaultDesign() {
    TLarderTableDesign Design;
    Design.Fields.push_back(MakeFieldDesign("Name", dtString, stNone, 40));
    Design.Fields.push_back(MakeFieldDesign("Qty", dtInteger));
    Design.Fields.push_back(MakeFieldDesign("Memo", dtBlob, stMemo));
    TLarderIndexDesign ByName;
    ByName.Name = "ByName";
    ByName.Fields = {"Name"};
    ByName.Unique = true;
    TLarderIndexDesign ByQty;
    ByQty.Name = "ByQty";
    ByQty.Fields = {"Qty"};
    Design.Indexes = {ByName, ByQty};
    Design.IndexPageSize = 1024;
    return Design;
}

inline uint16_t WriteFaultFieldNum(TLarderCursor& Cursor, const std::string& Name) {
    const TLarderFieldDefinition* Definition = Cursor.GetFieldDefinitionByName(Name);
    return Definition != nullptr ? Definition->FieldNum : 0;
}

// Appends one row as the dataset does; an empty memo stays null.
inline void AppendWriteFaultRow(TLarderCursor& Cursor, const std::string& Name, int32_t Qty, const std::string& Memo) {
    std::vector<uint8_t> Record(Cursor.GetRecordSize());
    Cursor.InitRecord(Record.data());
    Cursor.PutField(WriteFaultFieldNum(Cursor, "Name"), Record.data(), Name.c_str());
    Cursor.PutField(WriteFaultFieldNum(Cursor, "Qty"), Record.data(), &Qty);
    const uint16_t MemoNum = WriteFaultFieldNum(Cursor, "Memo");
    if (Memo.empty()) {
        Cursor.AppendRecord(Record.data());
        return;
    }
    Cursor.OpenBlob(MemoNum, Record.data(), bmReadWrite);
    try {
        Cursor.PutBlob(MemoNum, Record.data(), 0, Memo.data(), int32_t(Memo.size()));
        Cursor.AppendRecord(Record.data());
    } catch (...) {
        Cursor.FreeBlob(MemoNum, Record.data());
        throw;
    }
    Cursor.FreeBlob(MemoNum, Record.data());
}

struct TWriteFaultRow {
    int32_t Qty = 0;
    std::string Memo;
    bool operator==(const TWriteFaultRow&) const = default;
};
// Rows by name.
using TWriteFaultRows = std::map<std::string, TWriteFaultRow>;

// Every row, reached in the order of Index ("" for record order).
inline TWriteFaultRows ReadWriteFaultRows(TLarderCursor& Cursor, const std::string& Index) {
    Cursor.SetIndexName(Index);
    TWriteFaultRows Rows;
    std::vector<uint8_t> Record(Cursor.GetRecordSize());
    const uint16_t NameNum = WriteFaultFieldNum(Cursor, "Name");
    std::vector<char> Name(size_t(Cursor.GetFieldDefinitionByName("Name")->DataSize) + 1, '\0');
    const uint16_t MemoNum = WriteFaultFieldNum(Cursor, "Memo");
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record.data()) == 0) {
        TWriteFaultRow Row;
        std::fill(Name.begin(), Name.end(), '\0');
        Cursor.GetField(NameNum, Record.data(), Name.data());
        Cursor.GetField(WriteFaultFieldNum(Cursor, "Qty"), Record.data(), &Row.Qty);
        const int32_t Size = Cursor.OpenBlob(MemoNum, Record.data(), bmRead);
        Row.Memo.assign(size_t(std::max(Size, 0)), '\0');
        int32_t Actual = 0;
        if (Size > 0)
            Cursor.GetBlob(MemoNum, Record.data(), 0, Row.Memo.data(), Size, Actual);
        Cursor.FreeBlob(MemoNum, Record.data());
        Rows[Name.data()] = Row;
    }
    return Rows;
}

} // namespace larder::test
