// Index definition slots in memory and in the definition area.
#include "engine/index/index_definitions.h"

#include <algorithm>
#include <cstring>

#include "engine/library/names.h"

namespace larder {

namespace {

// Slot 0 holds the primary index, so the result is one more than IndexCount: a count of 3 gives 4
// slots. The clamp keeps an oversized count from running on into the full-text slot or past the
// array.
size_t SlotsToCopy(uint8_t IndexCount) { return size_t(std::min<uint8_t>(IndexCount, MaxSecondaryIndexes)) + 1; }

} // namespace

void MakeAutoPrimaryIndex(TLarderIndexDefinition& D) {
    std::memset(&D, 0, sizeof D);
    D.KeyUnique = 1;
    D.KeyFieldCount = 1;
    D.KeyFields[0] = KeyFieldRecordID;
    D.KeySize = RecordIDSegmentSize;
}

// KeyFieldCount stays 0 from the memset: this index has a key size but no key fields.
void MakeFullTextIndex(TLarderIndexDefinition& D) {
    std::memset(&D, 0, sizeof D);
    D.SetIndexName(FullTextIndexName);
    D.KeySize = FullTextKeySize;
    D.KeyCompressionType = kcFull;
    D.NoKeyStatistics = 1;
}

// The first key field alone decides; the uniqueness flag and the field count are not looked at.
bool IsAutoPrimaryIndex(const TLarderIndexDefinition& D) { return D.KeyFields[0] == KeyFieldRecordID; }

void StoreIndexDefinition(TLarderIndexDefinition& Target, const TLarderIndexDefinition& Source) {
    // Storing a slot into itself would hand memcpy overlapping ranges, which it does not allow.
    if (&Target == &Source)
        return;
    Target.SetIndexName(Source.GetIndexName());
    Target.KeySize = Source.KeySize;
    Target.KeyDescending = Source.KeyDescending;
    Target.KeyCaseInsensitive = Source.KeyCaseInsensitive;
    Target.KeyUnique = Source.KeyUnique;
    Target.KeyCompressionType = Source.KeyCompressionType;
    Target.NoKeyStatistics = Source.NoKeyStatistics;
    Target.KeyFieldCount = Source.KeyFieldCount;
    std::memcpy(Target.KeyFields, Source.KeyFields, sizeof Target.KeyFields);
    std::memcpy(Target.KeyDescendingFields, Source.KeyDescendingFields, sizeof Target.KeyDescendingFields);
    Target.IndexChanged = 0;
    std::memset(Target.EmptySpace, 0, sizeof Target.EmptySpace);
}

// KeySize, KeyFieldCount and the flags stay Target's, so this suits only a change that keeps the
// number of key fields and the key size.
void UpdateIndexDefinitionFields(TLarderIndexDefinition& Target, const TLarderIndexDefinition& Source) {
    if (&Target == &Source)
        return;
    Target.SetIndexName(Source.GetIndexName());
    std::memcpy(Target.KeyFields, Source.KeyFields, sizeof Target.KeyFields);
    std::memcpy(Target.KeyDescendingFields, Source.KeyDescendingFields, sizeof Target.KeyDescendingFields);
}

// The full-text slot lies beyond the searched range, so its name is not found here. With
// IndexCount 2, slots 0, 1 and 2 are compared.
bool IndexNameExists(const TLarderIndexDefinitions& Definitions, uint8_t IndexCount, std::string_view Name) {
    for (size_t I = 0; I < SlotsToCopy(IndexCount); ++I)
        if (SameName(Definitions.Slots[I].GetIndexName(), Name))
            return true;
    return false;
}

void PackIndexDefinitions(const TLarderIndexDefinitions& Definitions, uint8_t IndexCount, uint8_t* Area) {
    // Clearing first keeps whatever the caller's buffer held out of the unused slots.
    std::memset(Area, 0, IndexDefinitionAreaSize);
    std::memcpy(Area, Definitions.Slots, SlotsToCopy(IndexCount) * IndexDefinitionSize);
    // SlotsToCopy ends before the full-text slot, so that one is copied separately to its fixed
    // place.
    std::memcpy(Area + FullTextIndexPos * IndexDefinitionSize, &Definitions.Slots[FullTextIndexPos],
                IndexDefinitionSize);
}

// IndexCount has to come from a header that was already read, since the area itself does not say
// how many slots are in use.
void UnpackIndexDefinitions(const uint8_t* Area, uint8_t IndexCount, TLarderIndexDefinitions& Definitions) {
    std::memset(&Definitions, 0, sizeof Definitions);
    std::memcpy(Definitions.Slots, Area, SlotsToCopy(IndexCount) * IndexDefinitionSize);
    std::memcpy(&Definitions.Slots[FullTextIndexPos], Area + FullTextIndexPos * IndexDefinitionSize,
                IndexDefinitionSize);
}

} // namespace larder
