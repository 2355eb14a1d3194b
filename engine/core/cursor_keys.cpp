// Key search, ranges and bookmarks.
#include "engine/core/cursor.h"

#include "engine/core/cursor_pending.h"

namespace larder {

bool TLarderCursor::Find(bool /*KeyProvided*/, const uint8_t* /*Buffer*/, uint32_t /*SearchFieldCount*/, bool /*IsSoftSeek*/, uint32_t /*PartialLength*/, uint8_t* /*NewRecordBuffer*/) { CursorPartNotBuilt("Find"); }

bool TLarderCursor::CompareFind(const uint8_t* /*Buffer*/, uint32_t /*SearchFieldCount*/) { CursorPartNotBuilt("CompareFind"); }

bool TLarderCursor::ExactFind(const uint8_t* /*Buffer*/, uint8_t* /*NewRecordBuffer*/) { CursorPartNotBuilt("ExactFind"); }

bool TLarderCursor::Locate(uint32_t /*NumberOfFields*/, const uint16_t* /*Fields*/, const uint8_t* /*RecordBuffer*/, bool /*IsCaseInsensitive*/, uint32_t /*LastPartialLength*/, uint8_t* /*NewRecordBuffer*/) { CursorPartNotBuilt("Locate"); }

bool TLarderCursor::IndexAvailableForFields(uint32_t /*NumberOfFields*/, const uint16_t* /*Fields*/, bool /*IsCaseInsensitive*/, bool /*MatchDescending*/, uint8_t& /*AvailableIndexPos*/) const { CursorPartNotBuilt("IndexAvailableForFields"); }

bool TLarderCursor::CompareIndexDefinitions(const TLarderIndexDefinition& /*FirstIndexDefinition*/, const TLarderIndexDefinition& /*SecondIndexDefinition*/, bool /*PartialFieldsMatch*/, bool /*DescendingFieldsMatch*/) const { CursorPartNotBuilt("CompareIndexDefinitions"); }

void TLarderCursor::SetRange(bool /*KeysProvided*/, const uint8_t* /*BeginBuffer*/, uint32_t /*BeginFieldCount*/, const uint8_t* /*EndBuffer*/, uint32_t /*EndFieldCount*/) { CursorPartNotBuilt("SetRange"); }

void TLarderCursor::ResetRange() { CursorPartNotBuilt("ResetRange"); }

uint32_t TLarderCursor::GetBookmarkSize() const { CursorPartNotBuilt("GetBookmarkSize"); }

void TLarderCursor::GetBookmark(uint8_t* /*BookmarkBuffer*/) { CursorPartNotBuilt("GetBookmark"); }

void TLarderCursor::ClearBookmark(uint8_t* /*BookmarkBuffer*/) const { CursorPartNotBuilt("ClearBookmark"); }

bool TLarderCursor::SetToBookmark(const uint8_t* /*BookmarkBuffer*/, bool /*NearSet*/, bool /*SuppressChangeDetection*/) { CursorPartNotBuilt("SetToBookmark"); }

int TLarderCursor::CompareBookmarks(const uint8_t* /*FirstBuffer*/, const uint8_t* /*SecondBuffer*/) const { CursorPartNotBuilt("CompareBookmarks"); }

} // namespace larder
