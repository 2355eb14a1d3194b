// Key search (seek, find, locate), ranges and bookmarks.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/data/data_file.h"
#include "engine/data/locale_text_caser.h"
#include "engine/data/record.h"
#include "engine/data/record_format.h"
#include "engine/errors/error_codes.h"
#include "engine/files/buffer_guard.h"
#include "engine/index/index_file.h"
#include "engine/index/page.h"
#include "engine/managers/table_manager.h"
#include "engine/os/locale.h"
#include "engine/os/locale_services.h"
#include "engine/types/field_types.h"

namespace larder {

// --- Seeking ---

bool TLarderCursor::SeekKey(const uint8_t* Key, bool SoftSeek, bool KeepCrack) {
    if (FIndexPos == NoIndexPos)
        return false;
    if (ViewIsEmpty()) {
        SetEmptyPosition();
        return false;
    }
    // The empty position is no crack to keep: a view that was empty lands on the key.
    const bool WasBOF = FBOF && !FEOF;
    // FBOF and FEOF together mark the empty position, so one flag without the other means the
    // cursor stood before the first entry or past the last one. Both are noted before the search
    // overwrites them.
    const bool WasEOF = FEOF && !FBOF;
    bool Found = false;
    bool AtEOF = false;
    // The loop repeats only when a step reports wrRestart. The range tests then run again too,
    // because NoteChangeByOthers has been called since they were last made.
    for (;;) {
        AtEOF = false;
        // A key outside the range is never searched for: the cursor goes to the nearest end of the
        // view and Found stays false. With a range of 10 to 20, key 5 lands on the first entry in
        // view and key 25 on the last. This moves the cursor even when SoftSeek is false.
        if (FRangeInEffect && FKeyFormat.CompareKeys(Key, FBeginBuffer.data(), FKeySize) < 0) {
            GoToFirstKey();
            if (FBOF && FEOF)
                return false;
            break;
        }
        if (FRangeInEffect && FKeyFormat.CompareKeys(Key, FEndBuffer.data(), FKeySize) > 0) {
            GoToLastKey();
            if (FBOF && FEOF)
                return false;
            break;
        }
        TDescent Where;
        if (!SoftSeek) {
            // Probe first: a key that is not there leaves the position as it was.
            TLarderBufferGuard Guard(FTableManager->IndexFile());
            // The descent reports into Where and Guard rather than into the cursor, so the returns
            // below can leave without having moved it.
            const TWalkResult Result = DescendToEqual(Key, FKeySize, Where, Guard);
            if (Result == wrEmpty) {
                SetEmptyPosition();
                return false;
            }
            if (Result != wrDone)
                return false;
            const TLarderPage& Page = *Guard.As<TLarderPage>();
            // An entry whose record is filtered out counts as not found, and the cursor stays
            // where it was.
            if (FFiltersInEffect && !FFilterBitmap.BitSet(Page.GetRecordNumber(Where.Counter)))
                return false;
            // Page refers to what Guard holds, so the leaf has to be taken before Guard goes out
            // of scope.
            TakeLeaf(Page);
            FCurKeyCounter = Where.Counter;
            FSequenceNumber = Where.Sequence;
            Found = true;
            break;
        }
        TWalkResult Result = Descend(psAtOrAfter, Key, 0, true, Where);
        if (Result == wrEmpty) {
            SetEmptyPosition();
            return false;
        }
        if (Result == wrRestart) {
            NoteChangeByOthers();
            continue;
        }
        // Three outcomes follow. An equal entry that passes is the match. An entry below the key,
        // or one that does not pass, calls for a step forward. A greater entry that passes is
        // already the soft landing place, with Found left false.
        const int Compare = FKeyFormat.CompareKeys(FCurrentPage->GetKey(FCurKeyCounter), Key, FKeySize);
        if (Compare == 0 && CurrentEntryPasses()) {
            Found = true;
        } else if (Compare < 0 || !CurrentEntryPasses()) {
            Result = StepInView(true);
            if (Result == wrRestart) {
                NoteChangeByOthers();
                continue;
            }
            // Nothing further on is in view, so the cursor rests on the last entry, and AtEOF
            // records that the key belongs after it.
            if (Result != wrDone) {
                GoToLastKey();
                if (FBOF && FEOF)
                    return false;
                AtEOF = true;
                break;
            }
        }
        // The key itself is inside the range, but the next entry in view may lie past its end.
        // With a range of 10 to 20 and entries 12 and 30, seeking 15 reaches 30 and is brought
        // back to 12 with AtEOF set.
        if (CurrentKeyAboveRangeEnd()) {
            GoToLastKey();
            if (FBOF && FEOF)
                return false;
            AtEOF = true;
        }
        break;
    }
    // Both flags are set here for every way out of the loop, replacing whatever the calls inside
    // it left in them.
    FBOF = false;
    FEOF = AtEOF;
    if (KeepCrack) {
        // The crack before the first entry is kept only if the landing place really is the first.
        // Stepping back from the first entry sets FBOF and the cursor stays there; stepping back
        // from the third reaches the second with FBOF clear, so the step is undone. The end of the
        // view is treated the same way below.
        if (WasBOF) {
            MoveBy(-1);
            if (!FBOF)
                MoveBy(1);
        } else {
            FBOF = false;
        }
        if (WasEOF) {
            MoveBy(1);
            if (!FEOF)
                MoveBy(-1);
        }
    }
    return Found;
}

TLarderCursor::TWalkResult TLarderCursor::DescendToEqual(const uint8_t* Key, uint32_t CompareLength, TDescent& Where,
                                                         TLarderBufferGuard& Guard) {
    // Leaves with a definite answer only: wrEmpty, wrDone or wrFailed. Any other result of the
    // descent, or a page that Guard cannot get, is noted as a change and the descent starts again.
    for (;;) {
        const TWalkResult Result = Descend(psAtOrBefore, Key, 0, false, Where, CompareLength);
        if (Result == wrEmpty)
            return wrEmpty;
        if (Result == wrDone && Guard.Get(this, FIndexPos, uint32_t(Where.Page))) {
            const TLarderPage& Page = *Guard.As<TLarderPage>();
            // The counter is checked against the page as it is now held before GetKey uses it,
            // since the page is fetched separately from the descent that chose the counter.
            const bool Equal = Where.Counter <= Page.GetNumberOfKeys() &&
                               FKeyFormat.CompareKeys(Page.GetKey(Where.Counter), Key, CompareLength) == 0;
            // On wrDone the caller's Guard still holds the leaf and Where.Counter names the entry
            // on it. Callers rely on both. wrFailed means the index has entries but not this key.
            return Equal ? wrDone : wrFailed;
        }
        NoteChangeByOthers();
    }
}

// Answers from a local descent and guard, so the cursor's position, flags and current record are
// not assigned here. It makes no range or filter test of its own, unlike SeekKey.
bool TLarderCursor::KeyExists(const uint8_t* Key) {
    if (FIndexPos == NoIndexPos)
        return false;
    TDescent Where;
    TLarderBufferGuard Guard(FTableManager->IndexFile());
    return DescendToEqual(Key, FKeySize, Where, Guard) == wrDone;
}

// --- Find ---

void TLarderCursor::BuildSearchKey(bool KeyProvided, const uint8_t* Buffer, uint32_t FieldCount, uint32_t PartialLength,
                                   bool /*Soft*/, uint8_t* Key, uint32_t& CompareLength, bool& Partial) const {
    if (KeyProvided)
        std::memcpy(Key, Buffer, FKeySize);
    else
        BuildKey(Buffer, Key);
    // Decides between a prefix search and a whole-key search. For a unique key of three fields, a
    // count of 2 is a prefix, while 3, or 0 without a partial length, is the whole key. A
    // non-unique key is always searched by prefix, because its entries end in a suffix the
    // caller's values do not determine.
    Partial = (FieldCount > 0 && FieldCount < FKeyFieldCount) || !FKeyUnique || (FieldCount == 0 && PartialLength != 0);
    CompareLength = 0;
    if (!Partial)
        return;
    uint32_t Fields = FieldCount;
    // No count and no partial length on a non-unique index means all key fields, leaving just the
    // suffix out of the comparison.
    if (!FKeyUnique && FieldCount == 0 && PartialLength == 0)
        Fields = FKeyFieldCount;
    // With a partial length, Fields counts the whole fields that come before the partly compared
    // one, so it may be 0.
    CompareLength =
        PartialLength != 0 ? FKeyFormat.GetSearchKeyLength(Fields, PartialLength) : FKeyFormat.GetKeyLength(Fields);
    // The lower bound of 1 matters: FindByKey takes a CompareLength of 0 as a request for a
    // whole-key search.
    CompareLength = std::min<uint32_t>(std::max<uint32_t>(CompareLength, 1), FKeySize);
    // Filling the rest with the lowest values puts the search key before every entry that shares
    // the prefix, so a soft seek arrives at the first of them.
    FKeyFormat.FillKeyLow(Key, CompareLength);
}

bool TLarderCursor::FindByKey(uint8_t* Key, uint32_t CompareLength, bool IsSoftSeek, uint8_t* NewRecordBuffer) {
    bool Found;
    if (CompareLength != 0) {
        // The result is ignored because SeekKey compares the whole key, including the filled part.
        // Whether the prefix matches is decided from the entry it landed on.
        SeekKey(Key, true, false);
        Found = !(FBOF && FEOF) && CurrentRecordNumber() != 0 &&
                FKeyFormat.CompareKeys(FCurrentPage->GetKey(FCurKeyCounter), Key, CompareLength) == 0;
    } else {
        Found = SeekKey(Key, IsSoftSeek, false);
    }
    // A lookup of a key reads its one record; a soft seek begins a walk
    // forward, whose next records come with it.
    RefreshCurrentRecord(IsSoftSeek ? rdForward : rdNone);
    VerifyCurrentRecord(rdForward);
    // A seek that ended past the last entry is turned into a position on the last entry, read and
    // verified backward, so that there is a record to stand on.
    if (FEOF && !FBOF) {
        GoToLastKey();
        RefreshCurrentRecord(rdBackward);
        VerifyCurrentRecord(rdBackward);
    }
    // Found so far rests on the index entry alone. The record has been read since, so its own
    // field values must match as well. Soft seeks skip this, which is why Locate repeats the test
    // for a partial last field.
    if (Found && !IsSoftSeek)
        Found = !(FBOF && FEOF) &&
                FKeyFormat.RecordMatchesKey(FCurrentRecord->Data(), Key, CompareLength != 0 ? CompareLength : FKeySize);
    // The buffer is filled whether or not the key was found, so callers must go by the return
    // value.
    if (NewRecordBuffer != nullptr)
        std::memcpy(NewRecordBuffer, FCurrentRecord->Data(), FRecordSize);
    return Found;
}

bool TLarderCursor::Find(bool KeyProvided, const uint8_t* Buffer, uint32_t SearchFieldCount, bool IsSoftSeek,
                         uint32_t PartialLength, uint8_t* NewRecordBuffer) {
    if (Buffer == nullptr || FIndexPos == NoIndexPos)
        return false;
    TReadProtocol Protocol(*this);
    // Filled by BuildSearchKey over the key's own bytes, which is all that is ever read.
    TLarderKeyBuffer Key;
    // The key is zeroed only when the format is not prepared or covers fewer than FKeySize bytes,
    // so that no byte is compared with an undefined value.
    if (!FKeyFormat.Prepared() || FKeyFormat.KeySize() < FKeySize)
        Key.fill(0);
    uint32_t CompareLength = 0;
    bool Partial = false;
    BuildSearchKey(KeyProvided, Buffer, SearchFieldCount, PartialLength, IsSoftSeek, Key.data(), CompareLength,
                   Partial);
    return FindByKey(Key.data(), CompareLength, IsSoftSeek, NewRecordBuffer);
}

bool TLarderCursor::CompareFind(const uint8_t* Buffer, uint32_t SearchFieldCount) {
    if (Buffer == nullptr || FIndexPos == NoIndexPos)
        return false;
    TReadProtocol Protocol(*this);
    TLarderKeyBuffer Key{};
    BuildKey(Buffer, Key.data());
    bool Found;
    // A count of 0, or one that reaches the full number of key fields, takes the other branch and
    // is judged by SeekKey on the whole key.
    if (SearchFieldCount > 0 && SearchFieldCount < FKeyFieldCount) {
        const uint32_t Length = FKeyFormat.GetKeyLength(SearchFieldCount);
        FKeyFormat.FillKeyLow(Key.data(), Length);
        SeekKey(Key.data(), true, false);
        Found = !(FBOF && FEOF) && CurrentRecordNumber() != 0 &&
                FKeyFormat.CompareKeys(FCurrentPage->GetKey(FCurKeyCounter), Key.data(), Length) <= 0;
    } else {
        Found = SeekKey(Key.data(), true, false);
    }
    if (FEOF && !FBOF)
        GoToLastKey();
    RefreshCurrentRecord(rdForward);
    return Found;
}

bool TLarderCursor::ExactFind(const uint8_t* Buffer, uint8_t* NewRecordBuffer) {
    if (Buffer == nullptr || FIndexPos == NoIndexPos)
        return false;
    TReadProtocol Protocol(*this);
    TLarderKeyBuffer Key{};
    BuildKey(Buffer, Key.data());
    // A non-unique index compares the key fields alone, without the record
    // ID, on every page of the descent: a separator then never hides a match
    // that begins the next leaf.
    const uint32_t Length = FKeyUnique ? FKeySize : FKeySize - KeySuffixSize;
    TDescent Where;
    {
        TLarderBufferGuard Guard(FTableManager->IndexFile());
        // A failed search returns before anything of the cursor is assigned and before
        // NewRecordBuffer is written. This differs from Find, which lands somewhere and fills the
        // buffer either way.
        if (DescendToEqual(Key.data(), Length, Where, Guard) != wrDone)
            return false;
        TakeLeaf(*Guard.As<TLarderPage>());
    }
    FCurKeyCounter = Where.Counter;
    FSequenceNumber = Where.Sequence;
    FBOF = false;
    FEOF = false;
    RefreshCurrentRecord(rdForward);
    if (NewRecordBuffer != nullptr)
        std::memcpy(NewRecordBuffer, FCurrentRecord->Data(), FRecordSize);
    return true;
}

// --- Locate ---

bool TLarderCursor::CompareIndexDefinitions(const TLarderIndexDefinition& FirstIndexDefinition,
                                            const TLarderIndexDefinition& SecondIndexDefinition,
                                            bool PartialFieldsMatch, bool DescendingFieldsMatch) const {
    // A holds the wanted fields and B the candidate index; the fields of A must be the leading
    // fields of B in the same order. Fields 3, 5 match an index on 3, 5, 7 when partial matches
    // are allowed, but not one on 5, 3.
    const TLarderIndexDefinition& A = FirstIndexDefinition;
    const TLarderIndexDefinition& B = SecondIndexDefinition;
    if (!PartialFieldsMatch && A.KeyFieldCount != B.KeyFieldCount)
        return false;
    if (DescendingFieldsMatch && (A.KeyDescending != 0) != (B.KeyDescending != 0))
        return false;
    // Letter case matters only if a wanted field is a string. An index on numbers alone therefore
    // serves both kinds of search, whatever its case flag says.
    bool AnyString = false;
    for (uint32_t I = 0; I < A.KeyFieldCount && I < MaxKeyFields; ++I) {
        const TLarderFieldDefinition* Field =
            FTableManager != nullptr ? FTableManager->GetFieldDefinitionByNumber(A.KeyFields[I]) : nullptr;
        if (Field != nullptr && Field->DataType == dtString)
            AnyString = true;
    }
    if (AnyString && (A.KeyCaseInsensitive != 0) != (B.KeyCaseInsensitive != 0))
        return false;
    if (A.KeyFieldCount > B.KeyFieldCount)
        return false;
    for (uint32_t I = 0; I < A.KeyFieldCount && I < MaxKeyFields; ++I) {
        if (A.KeyFields[I] != B.KeyFields[I])
            return false;
        if (DescendingFieldsMatch && (A.KeyDescendingFields[I] != 0) != (B.KeyDescendingFields[I] != 0))
            return false;
    }
    return true;
}

bool TLarderCursor::IndexAvailableForFields(uint32_t NumberOfFields, const uint16_t* Fields, bool IsCaseInsensitive,
                                            bool MatchDescending, uint8_t& AvailableIndexPos) const {
    if (FTableManager == nullptr || NumberOfFields == 0 || NumberOfFields > MaxKeyFields || Fields == nullptr)
        return false;
    // The descending flags stay zero, so with MatchDescending set only an index that is ascending
    // in the compared fields can match.
    TLarderIndexDefinition Wanted{};
    Wanted.KeyFieldCount = static_cast<uint8_t>(NumberOfFields);
    Wanted.KeyCaseInsensitive = IsCaseInsensitive ? 1 : 0;
    for (uint32_t I = 0; I < NumberOfFields; ++I) Wanted.KeyFields[I] = Fields[I];
    const uint8_t Count = FTableManager->GetIndexCount();
    // Count itself is included, so Count + 1 positions are tried, stopping short of the full text
    // position. The first match in that order is taken, even if a later index fits more closely.
    for (uint32_t Pos = 0; Pos <= Count && Pos < FullTextIndexPos; ++Pos) {
        const TLarderIndexDefinition* Definition = FTableManager->GetIndexDefinition(int32_t(Pos));
        if (Definition == nullptr || Definition->KeyFieldCount == 0)
            continue;
        if (CompareIndexDefinitions(Wanted, *Definition, true, MatchDescending)) {
            AvailableIndexPos = uint8_t(Pos);
            return true;
        }
    }
    return false;
}

namespace {

// Whether the field values of two record buffers are equal as filters
// compare them: texts with the locale's collation (bytes for locale 0),
// upper-cased first when case is to be ignored.
bool FieldMatches(const TLarderFieldDefinition& Field, const uint8_t* Record, const uint8_t* Wanted,
                  bool CaseInsensitive, uint32_t PrefixLength, const TLarderTextCaser& Caser,
                  const os::TLocaleCollator* Collator, std::vector<uint8_t>& A, std::vector<uint8_t>& B) {
    // At least 8 bytes are reserved for a value, and the extra zeroed byte leaves room for a
    // terminator after a text of full size.
    const size_t Size = std::max<size_t>(Field.DataSize, 8);
    A.assign(Size + 1, 0);
    B.assign(Size + 1, 0);
    const bool BlankA = GetFieldValue(Field, Record, A.data());
    const bool BlankB = GetFieldValue(Field, Wanted, B.data());
    // A blank value equals another blank and nothing else, so the bytes of a blank are never
    // compared.
    if (BlankA || BlankB)
        return BlankA == BlankB;
    if (Field.DataType != dtString)
        return std::memcmp(A.data(), B.data(), Field.DataSize) == 0;
    size_t LengthA = strnlen(reinterpret_cast<const char*>(A.data()), Size);
    size_t LengthB = strnlen(reinterpret_cast<const char*>(B.data()), Size);
    if (CaseInsensitive) {
        Caser.UpperCase(reinterpret_cast<char*>(A.data()), LengthA);
        Caser.UpperCase(reinterpret_cast<char*>(B.data()), LengthB);
    }
    // Both texts are cut, after the change of case, and the length counts bytes. With a length of
    // 3, a wanted "Smi" matches "Smith", while a record holding "Sm" stays too short to match.
    if (PrefixLength != 0) {
        LengthA = std::min<size_t>(LengthA, PrefixLength);
        LengthB = std::min<size_t>(LengthB, PrefixLength);
    }
    if (Collator != nullptr)
        return os::CompareString(*Collator, std::string_view(reinterpret_cast<const char*>(A.data()), LengthA),
                                 std::string_view(reinterpret_cast<const char*>(B.data()), LengthB)) == 0;
    return LengthA == LengthB && std::memcmp(A.data(), B.data(), LengthA) == 0;
}

} // namespace

// The conditions of Locate's temporary filter.
struct TLarderCursor::TLocateConditions {
    // Fields and Values point to the caller's arrays and are not owned, so the conditions may be
    // used only while Locate runs.
    const uint16_t* Fields;
    uint32_t NumberOfFields;
    const uint8_t* Values;
    bool CaseInsensitive;
    uint32_t LastPartialLength;
    TLarderLocaleTextCaser Caser;
    const os::TLocaleCollator* Collator = nullptr;
    std::vector<const TLarderFieldDefinition*> Definitions;
    // Work space for FieldMatches, kept here so that its storage can be reused from one record to
    // the next.
    std::vector<uint8_t> A, B;

    // Called as the filter's test with the conditions as ClientData. Every field must match, and
    // the partial length applies to the last one alone: with three fields, only at I = 2.
    static bool Passes(void* ClientData, TLarderCursor&, uint32_t, int32_t, const uint8_t* Record) {
        auto& C = *static_cast<TLocateConditions*>(ClientData);
        for (uint32_t I = 0; I < C.NumberOfFields; ++I)
            if (!FieldMatches(*C.Definitions[I], Record, C.Values, C.CaseInsensitive,
                              I + 1 == C.NumberOfFields ? C.LastPartialLength : 0, C.Caser, C.Collator, C.A, C.B))
                return false;
        return true;
    }
};

bool TLarderCursor::Locate(uint32_t NumberOfFields, const uint16_t* Fields, const uint8_t* RecordBuffer,
                           bool IsCaseInsensitive, uint32_t LastPartialLength, uint8_t* NewRecordBuffer) {
    if (RecordBuffer == nullptr || Fields == nullptr || NumberOfFields == 0)
        return false;
    NumberOfFields = std::min<uint32_t>(NumberOfFields, MaxKeyFields);
    TReadProtocol Protocol(*this);
    uint8_t SearchPos = 0;
    // Direction is ignored, as equal values are found either way. While a range is in effect only
    // the selected index will do, since the range buffers hold keys in that index's layout.
    if (IndexAvailableForFields(NumberOfFields, Fields, IsCaseInsensitive, false, SearchPos) &&
        (!FRangeInEffect || SearchPos == FIndexPos)) {
        const uint8_t Remembered = FIndexPos;
        bool Found = false;
        uint32_t CompareLength = 0;
        TLarderKeyBuffer Key{};
        try {
            SelectIndex(SearchPos);
            if (SearchPos != Remembered)
                RefreshRange();
            bool Partial = false;
            // A partly compared last field is not counted as whole. Two fields with a partial
            // length of 3 give a count of 1 and a length of 3; a single field gives a count of 0.
            const uint32_t FieldCount = LastPartialLength != 0 ? NumberOfFields - 1 : NumberOfFields;
            BuildSearchKey(false, RecordBuffer, FieldCount, LastPartialLength, LastPartialLength != 0, Key.data(),
                           CompareLength, Partial);
            // No buffer is passed, because the record is copied only after the remembered index is
            // selected again and the result is final.
            Found = FindByKey(Key.data(), CompareLength, LastPartialLength != 0, nullptr);
            if (LastPartialLength != 0 && Found)
                Found = FKeyFormat.RecordMatchesKey(FCurrentRecord->Data(), Key.data(), CompareLength);
        } catch (...) {
            // The caller's index and its range are put back before the exception travels on, so a
            // failed search does not leave another index selected.
            SelectIndex(Remembered);
            RefreshRange();
            throw;
        }
        SelectIndex(Remembered);
        if (SearchPos != Remembered) {
            RefreshRange();
            // Stand on the record reached under the remembered index again.
            if (FIndexPos == NoIndexPos) {
                // Without an index a position is a record number, so it is taken from the record
                // that the search left in FCurrentRecord.
                FCurRecordNumber = int32_t(FCurrentRecord->Number());
                RepositionCurrentRecord();
            } else {
                // The same record has a different key under the remembered index, so that key is
                // built from its data and sought. If that exact key is no longer reached, the
                // result becomes not found and the cursor rests nearby.
                TLarderKeyBuffer Current{};
                BuildKey(FCurrentRecord->Data(), Current.data());
                const bool Same = SeekKey(Current.data(), true, false);
                RefreshCurrentRecord(rdForward);
                if (Found)
                    Found = Same;
            }
        }
        if (Found && NewRecordBuffer != nullptr)
            std::memcpy(NewRecordBuffer, FCurrentRecord->Data(), FRecordSize);
        return Found;
    }

    // No index leads with these fields: a temporary filter of the conditions
    // field = value, and the first record of the filtered view.
    std::vector<uint8_t> Bookmark(std::max<uint32_t>(GetBookmarkSize(), 4));
    // Taken before the filter changes the view, so that an unsuccessful search can return here.
    // The flags are saved separately because the bookmark holds just a key or record number.
    GetBookmark(Bookmark.data());
    const bool WasBOF = FBOF;
    const bool WasEOF = FEOF;
    TLocateConditions Conditions{
        Fields, NumberOfFields, RecordBuffer, IsCaseInsensitive, LastPartialLength, TLarderLocaleTextCaser(FLocaleID)};
    for (uint32_t I = 0; I < NumberOfFields; ++I) Conditions.Definitions.push_back(&FieldForValue(Fields[I]));
    // Filters compare texts with the locale's collation, letter case only when asked.
    if (FLocaleID != AnsiStandardLocaleID)
        Conditions.Collator = &os::LocaleCollator(FLocaleID, IsCaseInsensitive ? os::ckCaseInsensitive : os::ckKey);
    // The filter is given the address of the local Conditions, so it has to be dropped on every
    // path before this function ends.
    const int32_t Handle = AddFilter(&Conditions, nullptr, nullptr, false, TLocateConditions::Passes, false, false,
                                     IsCaseInsensitive, false);
    bool Found = false;
    try {
        ActivateFilter(Handle);
        if (!ViewIsEmpty()) {
            GoToFirstKey();
            FBOF = false;
            FEOF = false;
            RefreshCurrentRecord(rdForward);
            VerifyCurrentRecord(rdForward);
            // Tested after verification, which may have moved on from the first entry or run out
            // of records.
            Found = !ViewIsEmpty() && !FEOF;
        }
        if (Found && NewRecordBuffer != nullptr)
            std::memcpy(NewRecordBuffer, FCurrentRecord->Data(), FRecordSize);
    } catch (...) {
        DropFilter(Handle);
        throw;
    }
    DropFilter(Handle);
    if (Found) {
        FBOF = false;
        FEOF = false;
        return true;
    }
    SetToBookmark(Bookmark.data(), true, true);
    // If the cursor had stood on an ordinary entry, the flags set by SetToBookmark are kept;
    // otherwise the saved crack or empty state is put back.
    if (WasBOF || WasEOF) {
        FBOF = WasBOF;
        FEOF = WasEOF;
    }
    return false;
}

// --- Ranges ---

void TLarderCursor::SetRange(bool KeysProvided, const uint8_t* BeginBuffer, uint32_t BeginFieldCount,
                             const uint8_t* EndBuffer, uint32_t EndFieldCount) {
    if (FIndexPos == NoIndexPos)
        return;
    TReadProtocol Protocol(*this);
    // Builds one bound of the range in key form, either from a finished key or from a record
    // buffer.
    auto Complete = [&](const uint8_t* Source, uint32_t FieldCount, TLarderKeyBuffer& Target, bool High) {
        Target.fill(0);
        if (Source == nullptr)
            return;
        if (KeysProvided)
            std::memcpy(Target.data(), Source, FKeySize);
        else
            BuildKey(Source, Target.data());
        // The part of the bound that was not given is filled low for the beginning and high for
        // the end. For a two-field key, a range from 5 to 5 on the first field thus covers every
        // entry with 5 there, whatever the second holds. A non-unique key needs this even with all
        // fields given, so that its suffix excludes nothing.
        if ((FieldCount > 0 && FieldCount < FKeyFieldCount) || !FKeyUnique) {
            const uint32_t Fields = FieldCount == 0 ? FKeyFieldCount : FieldCount;
            const uint32_t Length = FKeyFormat.GetKeyLength(Fields);
            if (High)
                FKeyFormat.FillKeyHigh(Target.data(), Length);
            else
                FKeyFormat.FillKeyLow(Target.data(), Length);
        }
    };
    Complete(BeginBuffer, BeginFieldCount, FBeginBuffer, false);
    Complete(EndBuffer, EndFieldCount, FEndBuffer, true);
    FRangeInEffect = true;
    // The bounds and FRangeInEffect must be set before this call, and the view must be worked out
    // before the cursor is repositioned in it.
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
}

void TLarderCursor::ResetRange() {
    TReadProtocol Protocol(*this);
    FBeginBuffer.fill(0);
    FEndBuffer.fill(0);
    // Sequence numbers start at 1, so 1 to the record count spans the whole table.
    FBeginSequenceNumber = 1;
    FEndSequenceNumber = FTableManager->GetRecordCount();
    FRangeInEffect = false;
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
}

// --- Bookmarks ---

uint32_t TLarderCursor::GetBookmarkSize() const {
    // A bookmark is a four-byte record number when no index is in use and a complete key
    // otherwise. Buffers must therefore be sized for the index selected at the time.
    return FIndexPos == NoIndexPos || FIndexPos == UnselectedIndexPos ? uint32_t(sizeof(int32_t)) : FKeySize;
}

void TLarderCursor::GetBookmark(uint8_t* BookmarkBuffer) {
    if (FIndexPos == NoIndexPos) {
        // The empty position is stored as record number 0, which SetToBookmark raises to 1 if
        // records exist by then.
        const int32_t Number = FBOF && FEOF ? 0 : FCurRecordNumber;
        std::memcpy(BookmarkBuffer, &Number, sizeof Number);
        return;
    }
    GetCurrentKey(BookmarkBuffer);
}

void TLarderCursor::ClearBookmark(uint8_t* BookmarkBuffer) const { std::memset(BookmarkBuffer, 0, GetBookmarkSize()); }

bool TLarderCursor::SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection) {
    if (BookmarkBuffer == nullptr)
        return false;
    // Without change detection the protocol still brackets the operation,
    // so the read lock taken on a cache miss is given back.
    ++FReadProtocolDepth;
    // Only an outermost call that wants change detection goes through BeginRead, so the plain
    // increment is taken back first. A nested call keeps the increment and leaves detection to the
    // operation around it.
    if (!SuppressChangeDetection && FReadProtocolDepth == 1) {
        --FReadProtocolDepth;
        BeginRead();
    }
    // Ends the read on every return and on exceptions. Errors are swallowed because an exception
    // leaving a destructor would terminate the program.
    struct TEnd {
        TLarderCursor& Cursor;
        ~TEnd() {
            try {
                Cursor.EndRead();
            } catch (...) {}
        }
    } End{*this};
    if (FIndexPos == NoIndexPos) {
        int32_t Number;
        std::memcpy(&Number, BookmarkBuffer, sizeof Number);
        const auto Used = static_cast<int32_t>(FTableManager->GetPhysicalRecordsUsed());
        if (Used == 0 || FFilterRecordCount == 0) {
            SetEmptyPosition();
        } else {
            // A number out of bounds is moved to the nearest record: with 50 in use, 0 becomes 1
            // and 80 becomes 50.
            FCurRecordNumber = std::clamp(Number, 1, Used);
            FBOF = false;
            FEOF = false;
            RepositionCurrentRecord();
        }
    } else {
        // A near set passes KeepCrack, so a cursor that stood before the first or past the last
        // entry may stay there.
        SeekKey(BookmarkBuffer, true, NearSet);
    }
    RefreshCurrentRecord(rdForward);
    VerifyCurrentRecord(rdForward);
    // A near set accepts any landing place, even an empty view. Otherwise the position reached
    // must give the same bookmark as the one asked for.
    if (NearSet)
        return true;
    if (FBOF && FEOF)
        return false;
    std::vector<uint8_t> Now(GetBookmarkSize());
    GetBookmark(Now.data());
    return CompareBookmarks(Now.data(), BookmarkBuffer) == 0;
}

int TLarderCursor::CompareBookmarks(const uint8_t* FirstBuffer, const uint8_t* SecondBuffer) const {
    if (FIndexPos == NoIndexPos) {
        int32_t A, B;
        std::memcpy(&A, FirstBuffer, sizeof A);
        std::memcpy(&B, SecondBuffer, sizeof B);
        // Comparing instead of subtracting keeps the result right for numbers whose difference
        // would overflow.
        return A < B ? -1 : (A > B ? 1 : 0);
    }
    // Both bookmarks must have been taken under the index selected now, as the bytes are read in
    // its key format. The result is reduced to -1, 0 or 1.
    const int Result = FKeyFormat.CompareKeys(FirstBuffer, SecondBuffer, FKeySize);
    return Result < 0 ? -1 : (Result > 0 ? 1 : 0);
}

} // namespace larder
