// The table and the row of the write-fault tests, shared by the tests and the
// helper process that stops between two writes.
#pragma once

#include <cstring>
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

} // namespace larder::test
