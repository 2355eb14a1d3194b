// The table dataset's filters: the expression filter of Filter and the
// function filter of OnFilterRecord, each a cursor filter handle, and the
// details that follow this table.
#include <cstring>

#include "engine/components/table.h"
#include "engine/cursor/cursor.h"

namespace larder {

// Keeps up to two cursor filters on the table, one built from the filter text and one that calls
// the OnFilterRecord handler through this callback. Each setter stores its value and, on an open
// table, has a Make method build a handle that InstallFilter swaps into its slot. FFiltered
// decides whether an installed handle is also activated. During a callback, the record under test
// lies in FFilterBuffer and the dataset is in dsFilter state, which has to be undone even when the
// handler throws.
bool TLarderTable::FilterRecordCallback(void* ClientData, TLarderCursor&, uint32_t RecordSize, int32_t,
                                        const uint8_t* RecordBuffer) {
    auto& Table = *static_cast<TLarderTable*>(ClientData);
    if (!Table.FOnFilterRecord)
        return true;
    std::memcpy(Table.FFilterBuffer.data(), RecordBuffer, std::min<size_t>(RecordSize, Table.FRecordSize));
    TDataSetState Saved;
    uint8_t* SavedBuffer;
    Table.SetTempState(dsFilter, Table.FFilterBuffer.data(), Saved, SavedBuffer);
    // A handler that never touches Accept keeps the record.
    bool Accept = true;
    try {
        Table.FOnFilterRecord(Table, Accept);
    } catch (...) {
        Table.RestoreState(Saved, SavedBuffer);
        throw;
    }
    Table.RestoreState(Saved, SavedBuffer);
    return Accept;
}

int32_t TLarderTable::MakeExpressionFilter() {
    if (FFilter.empty())
        return 0;
    const std::string Text = ToCodePage(FFilter, FFilter);
    return FCursor->AddFilter(nullptr, Text.c_str(), nullptr, true, nullptr, false, true,
                              (FFilterOptions & foCaseInsensitive) != 0, (FFilterOptions & foNoPartialCompare) != 0);
}

int32_t TLarderTable::MakeFunctionFilter() {
    if (!FOnFilterRecord)
        return 0;
    return FCursor->AddFilter(this, nullptr, nullptr, true, FilterRecordCallback, true, true, false, false);
}

// The caller builds Handle before this runs, so a filter that fails to build leaves the old one in
// its slot.
void TLarderTable::InstallFilter(int32_t& Slot, int32_t Handle) {
    if (FFiltered) {
        MarkCursorPosChanged();
        if (Slot != 0)
            FCursor->DropFilter(Slot);
        Slot = Handle;
        if (Slot != 0) {
            FCursor->ActivateFilter(Slot);
            FFilterExecutionTime += FCursor->FilterExecutionTime();
        }
    } else {
        if (Slot != 0)
            FCursor->DropFilter(Slot);
        // With filtering off the handle is only stored; ActivateFilters later drops it and
        // installs a newly built one.
        Slot = Handle;
    }
}

void TLarderTable::ActivateFilters() {
    InstallFilter(FExprFilter, MakeExpressionFilter());
    InstallFilter(FFuncFilter, MakeFunctionFilter());
}

void TLarderTable::DeactivateFilters() {
    MarkCursorPosChanged();
    // The handles stay in their slots, inactive, until InstallFilter replaces them.
    if (FExprFilter != 0)
        FCursor->DeactivateFilter(FExprFilter);
    if (FFuncFilter != 0)
        FCursor->DeactivateFilter(FFuncFilter);
}

void TLarderTable::SetFilter(const std::string& Value) {
    if (!Active()) {
        FFilter = Value;
        return;
    }
    LeaveEditModes();
    if (Value != FFilter) {
        // If the new text cannot be built into a filter, the old text goes back, so that it
        // matches the filter still installed.
        const std::string Old = FFilter;
        FFilter = Value;
        try {
            InstallFilter(FExprFilter, MakeExpressionFilter());
        } catch (...) {
            FFilter = Old;
            throw;
        }
    }
    if (FFiltered)
        First();
}

void TLarderTable::SetFilterOptions(TFilterOptions Value) {
    if (!Active()) {
        FFilterOptions = Value;
        return;
    }
    LeaveEditModes();
    if (Value != FFilterOptions) {
        FFilterOptions = Value;
        InstallFilter(FExprFilter, MakeExpressionFilter());
    }
    if (FFiltered)
        First();
}

void TLarderTable::SetFiltered(bool Value) {
    if (!Active()) {
        FFiltered = Value;
        return;
    }
    LeaveEditModes();
    if (Value != FFiltered) {
        // The flag must be set before ActivateFilters, because InstallFilter reads it to decide
        // whether to activate.
        FFiltered = Value;
        if (Value) {
            try {
                ActivateFilters();
            } catch (...) {
                FFiltered = false;
                throw;
            }
        } else {
            DeactivateFilters();
        }
    }
    First();
}

void TLarderTable::SetOnFilterRecord(TFilterRecordEvent Value) {
    FOnFilterRecord = std::move(Value);
    // No handle is built here while filtering is off; SetFiltered does that when it is turned on.
    if (!Active() || !FFiltered)
        return;
    LeaveEditModes();
    InstallFilter(FFuncFilter, MakeFunctionFilter());
    First();
}

void TLarderTable::Scrolled() {
    for (TLarderTable* Detail : FDetails) Detail->MasterChanged();
}

} // namespace larder
