// Index header and definition checks.
#include "engine/index/index_header_check.h"

#include <cstring>
#include <string_view>

#include "engine/files/engine_base.h"
#include "engine/library/names.h"

namespace larder {

namespace {

using Rule = TLarderIndexHeaderRule;

// Checks a stored index header against its definition slots and either lists what is broken or
// raises an error. The list is built in one pass: header-wide page and count rules first, then the
// primary index and the secondary ones in use, then the full-text slot. Page numbers are tested
// against the header's own end of file, and key widths are summed field by field through a lookup
// the caller supplies. The opening check raises one error if that list is not empty, while the
// version, signature and count checks need just the header and can run before the definitions are
// available.
std::string_view NameOf(const TLarderIndexDefinition& D) {
    // The first byte is the name's length. Clamping it to the room behind it keeps a damaged
    // length from making the view reach past the field.
    size_t Length = std::min<size_t>(D.IndexName[0], sizeof(D.IndexName) - 1);
    return {reinterpret_cast<const char*>(D.IndexName + 1), Length};
}

} // namespace

bool IsValidPageNumber(const TLarderIndexHeader& Header, int32_t PageNumber) {
    // Zero passes because it stands for no page. With NextEndingPage 5 the numbers 0 to 4 pass;
    // with 1 or less, just 0 does, so a file without pages can hold no page reference. Negative
    // numbers fail.
    return PageNumber == 0 || (PageNumber >= 1 && PageNumber < Header.NextEndingPage);
}

// Adds up the segment widths in list order and stops at the first problem, so Length is a partial
// sum when Valid is false. A field of width 20 followed by one of width 4 gives 21 + 5 = 26, one
// null byte for each.
TLarderKeyLength CalcKeyLength(const TLarderIndexDefinition& Definition, const TLarderKeyFieldLookup& Fields) {
    TLarderKeyLength Result;
    auto Fail = [&](Rule R) {
        Result.Valid = false;
        Result.Problem = R;
        return Result;
    };
    for (size_t I = 0; I < MaxKeyFields; ++I) {
        uint16_t Code = Definition.KeyFields[I];
        if (Code == 0) {
            // A 0 ends the list, and a code right behind it is a gap: 5, 0, 7 fails. The bound on
            // I + 1 keeps the look ahead inside the array.
            if (I + 1 < MaxKeyFields && Definition.KeyFields[I + 1] != 0)
                return Fail(Rule::ihKeyFieldGap);
            break;
        }
        // The two pseudo fields are handled before the lookup, as they are not fields the table
        // could answer for.
        if (Code == KeyFieldRecordID) {
            Result.Length += RecordIDSegmentSize;
        } else if (Code == KeyFieldRecordHash) {
            Result.Length += RecordHashSegmentSize;
        } else {
            // Without a lookup the default answer has Exists false, so an ordinary field code is
            // reported as unknown rather than accepted unchecked.
            TLarderKeyFieldInfo Info = Fields ? Fields(Code) : TLarderKeyFieldInfo{};
            if (!Info.Exists)
                return Fail(Rule::ihKeyFieldUnknown);
            if (Info.IsBlob)
                return Fail(Rule::ihKeyFieldBlob);
            Result.Length += uint32_t(Info.KeyWidth) + 1;
        }
    }
    return Result;
}

// Collects problems instead of stopping, so one damaged slot can add several entries. The
// full-text slot is read whatever IndexCount says, so the array must reach that far.
std::vector<TLarderIndexHeaderProblem> FindIndexHeaderProblems(const TLarderIndexHeader& Header,
                                                               const TLarderIndexDefinition* Definitions,
                                                               int32_t IndexPageSize,
                                                               const TLarderKeyFieldLookup& Fields) {
    std::vector<TLarderIndexHeaderProblem> Problems;
    auto Add = [&](Rule R, size_t Slot) { Problems.push_back({R, uint8_t(Slot)}); };

    if (Header.IndexCount > MaxSecondaryIndexes)
        Add(Rule::ihIndexCount, 0);
    if (!IsValidPageNumber(Header, Header.NextFreePage))
        Add(Rule::ihNextFreePage, 0);

    // A page size outside its range leaves no room for any key.
    uint32_t PageRoom = IndexPageSize > int32_t(PageHeaderSize) ? uint32_t(IndexPageSize) - PageHeaderSize : 0;
    // An IndexCount above the limit has been reported already; the clamp keeps the loop on the
    // primary and secondary slots. The loop includes Last because slot 0 is the primary index: a
    // count of 2 checks slots 0, 1 and 2.
    size_t Last = std::min<size_t>(Header.IndexCount, MaxSecondaryIndexes);
    for (size_t J = 0; J <= Last; ++J) {
        const TLarderIndexDefinition& D = Definitions[J];
        if (J == 0) {
            if (D.IndexName[0] != 0)
                Add(Rule::ihPrimaryName, J);
            if (!D.KeyUnique)
                Add(Rule::ihPrimaryNotUnique, J);
            if (D.KeyFields[0] == 0)
                Add(Rule::ihPrimaryNoFields, J);
        } else {
            // The length is tested first, so the first character is not looked at when the name is
            // empty.
            if (D.IndexName[0] == 0 || !IsNameStartChar(char(D.IndexName[1])))
                Add(Rule::ihNameStart, J);
            if (D.IndexName[0] > MaxIndexNameLength)
                Add(Rule::ihNameLength, J);
            // Compares with the other secondary slots in use; slot 0 has no name and the full-text
            // slot has a fixed one. The break limits this rule to one entry per slot.
            for (size_t I = 1; I <= Last; ++I)
                if (I != J && SameName(NameOf(D), TrimName(NameOf(Definitions[I])))) {
                    Add(Rule::ihNameDuplicate, J);
                    break;
                }
        }
        if (D.KeyFieldCount < 1 || D.KeyFieldCount > MaxKeyFields)
            Add(Rule::ihKeyFieldCount, J);
        // The length comes from the field codes, not from KeyFieldCount, which has its own rule
        // above. An empty list gives length 0 and fails the lower bound. The limit of a third
        // means that with 300 bytes of room a key of 100 passes and one of 101 fails; with no room
        // at all, any key fails.
        TLarderKeyLength L = CalcKeyLength(D, Fields);
        if (!L.Valid)
            Add(L.Problem, J);
        else if (L.Length < 1 || L.Length > MaxKeyLength || L.Length > PageRoom / 3)
            Add(Rule::ihKeyLength, J);
        if (!IsValidPageNumber(Header, Header.RootPages[J]))
            Add(Rule::ihRootPage, J);
        if (!IsValidPageNumber(Header, Header.DataRootPages[J]))
            Add(Rule::ihDataRootPage, J);
    }

    const TLarderIndexDefinition& T = Definitions[FullTextIndexPos];
    // Unlike the other slots, the full-text slot may have a count of 0: a table need not have any
    // text field indexed.
    if (T.KeyFieldCount > MaxKeyFields)
        Add(Rule::ihFullTextFieldCount, FullTextIndexPos);
    if (!SameName(NameOf(T), FullTextIndexName))
        Add(Rule::ihFullTextName, FullTextIndexPos);
    if (T.KeySize != FullTextKeySize)
        Add(Rule::ihFullTextKeySize, FullTextIndexPos);
    if (T.KeyCompressionType != kcFull)
        Add(Rule::ihFullTextCompression, FullTextIndexPos);
    if (!T.NoKeyStatistics)
        Add(Rule::ihFullTextStatistics, FullTextIndexPos);
    // An empty list passes. The record ID and record hash codes get the default answer and so are
    // reported, as is a BLOB that is not a memo. One entry is enough, so the loop stops at the
    // first bad field.
    for (size_t I = 0; I < MaxKeyFields && T.KeyFields[I] != 0; ++I) {
        uint16_t Code = T.KeyFields[I];
        TLarderKeyFieldInfo Info =
            (Fields && Code != KeyFieldRecordID && Code != KeyFieldRecordHash) ? Fields(Code) : TLarderKeyFieldInfo{};
        if (!Info.Exists || !(Info.IsString || (Info.IsBlob && Info.IsMemo))) {
            Add(Rule::ihFullTextField, FullTextIndexPos);
            break;
        }
    }
    if (!IsValidPageNumber(Header, Header.RootPages[FullTextIndexPos]))
        Add(Rule::ihRootPage, FullTextIndexPos);
    if (!IsValidPageNumber(Header, Header.DataRootPages[FullTextIndexPos]))
        Add(Rule::ihDataRootPage, FullTextIndexPos);
    return Problems;
}

const char* DescribeIndexHeaderRule(TLarderIndexHeaderRule R) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a rule without a text. The limits are written out in the texts and must be changed by hand
    // together with the constants.
    switch (R) {
    case Rule::ihIndexCount: return "more than 30 secondary indexes";
    case Rule::ihNextFreePage: return "the first free page is not a page of the file";
    case Rule::ihPrimaryName: return "the primary index has a name";
    case Rule::ihPrimaryNotUnique: return "the primary index is not unique";
    case Rule::ihPrimaryNoFields: return "the primary index has no key fields";
    case Rule::ihNameStart: return "the index name does not start with a letter or an underscore";
    case Rule::ihNameLength: return "the index name is longer than 60 characters";
    case Rule::ihNameDuplicate: return "two indexes have the same name";
    case Rule::ihKeyFieldCount: return "the number of key fields is not between 1 and 128";
    case Rule::ihKeyFieldGap: return "the key field list has a gap";
    case Rule::ihKeyFieldUnknown: return "a key field names no field of the table";
    case Rule::ihKeyFieldBlob: return "a key field is a BLOB field";
    case Rule::ihKeyLength: return "the key is empty or too long for the page size";
    case Rule::ihRootPage: return "the root page is not a page of the file";
    case Rule::ihDataRootPage: return "the data root page is not a page of the file";
    case Rule::ihFullTextFieldCount: return "the full-text index has more than 128 fields";
    case Rule::ihFullTextName: return "the full-text index is not named \"Sys Text\"";
    case Rule::ihFullTextKeySize: return "the full-text key size is not 68";
    case Rule::ihFullTextCompression: return "the full-text index is not fully compressed";
    case Rule::ihFullTextStatistics: return "the full-text index keeps key statistics";
    case Rule::ihFullTextField: return "the full-text index lists a field that is not text";
    }
    return "unknown rule";
}

void CheckIndexVersion(const TLarderIndexHeader& Header, const std::string& TableName) {
    if (Header.VersionNum == IndexFileVersion)
        return;
    // With 6 as the current version, a 5 raises errWrongVersion and a 7 raises
    // errInvalidTableFile, so a caller can tell an older table from one it cannot read.
    RaiseError(Header.VersionNum < IndexFileVersion ? errWrongVersion : errInvalidTableFile, {.TableName = TableName});
}

void CheckIndexSignature(const TLarderIndexHeader& Header, const TMD5Digest& EngineDigest,
                         const TMD5Digest& StandardDigest, const std::string& TableName) {
    if (Header.FileSignature == EngineDigest || Header.FileSignature == StandardDigest)
        return;
    RaiseError(errInvalidTableFile, {.TableName = TableName});
}

void CheckIndexCount(const TLarderIndexHeader& Header, const std::string& TableName) {
    if (Header.IndexCount > MaxSecondaryIndexes)
        RaiseError(errHeaderCorrupt, {.TableName = TableName});
}

void CheckIndexHeader(const TLarderIndexHeader& Header, const TLarderIndexDefinition* Definitions,
                      int32_t IndexPageSize, const TLarderKeyFieldLookup& Fields, const std::string& TableName) {
    // The error names the table but not the rule or the slot; a caller that needs those must call
    // FindIndexHeaderProblems itself.
    if (!FindIndexHeaderProblems(Header, Definitions, IndexPageSize, Fields).empty())
        RaiseError(errHeaderCorrupt, {.TableName = TableName});
}

} // namespace larder
