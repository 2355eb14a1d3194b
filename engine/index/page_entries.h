// The unpacked content of an index page: the page header and its entries in
// fixed-stride form (key, number, lower key count, duplicate and trailing
// counts), the packing to and from the page's bytes for every page and key
// compression type, the entry operations and the incremental compression
// bookkeeping. The cached page kind builds on it; it works on plain bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/types/index_definition.h"
#include "engine/types/index_format.h"
#include "engine/types/page_header.h"

namespace larder {

// What a page takes from the definition of its index.
struct TLarderPageKeyProperties {
    uint16_t KeySize = 0;
    bool KeyUnique = false;
    uint8_t KeyCompressionType = kcNone;
    bool NoKeyStatistics = false;

    static TLarderPageKeyProperties FromDefinition(const TLarderIndexDefinition& Definition);

    // Bytes of the widest entry any page of the index stores: a branch entry
    // (with its key count unless NoKeyStatistics), or a leaf entry that its
    // compression cannot shorten.
    uint32_t WidestPackedEntry() const;
};

// Entries every page of an index must be able to hold. With two, a branch
// split leaves pages of one entry each and every leaf split can add a level.
inline constexpr uint32_t MinEntriesPerPage = 3;

// Whether every page of the index, branch or leaf, holds MinEntriesPerPage
// entries in BufferSize bytes (the page size less its header).
bool EveryPageHoldsMinEntries(const TLarderPageKeyProperties& Properties, uint32_t BufferSize);

class TLarderPageEntries {
public:
    // BufferSize: the bytes after the page header (IndexPageSize - 13).
    // Storage, when given, holds the entries (a cached page keeps them in its
    // block's content) and must outlive this object; otherwise it owns them.
    explicit TLarderPageEntries(uint32_t BufferSize, std::vector<uint8_t>* Storage = nullptr);
    virtual ~TLarderPageEntries() = default;
    TLarderPageEntries(const TLarderPageEntries&) = delete;
    TLarderPageEntries& operator=(const TLarderPageEntries&) = delete;

    uint32_t GetPageBufferSize() const { return FPageBufferSize; }

    // --- Key properties ---
    void SetKeyProperties(const TLarderPageKeyProperties& Properties);
    TLarderPageKeyProperties GetKeyProperties() const;
    uint16_t GetKeySize() const { return FKeySize; }
    bool GetKeyUnique() const { return FKeyUnique; }
    uint8_t GetKeyCompressionType() const { return FKeyCompressionType; }
    bool GetNoKeyStatistics() const { return FNoKeyStatistics; }
    // Bytes of one unpacked entry: KeySize + 10.
    uint32_t GetEntrySize() const { return FEntrySize; }

    // Zeroes the header and drops every entry (the storage is kept).
    void ClearEntries();

    // --- Header ---
    const TLarderPageHeader& GetHeader() const { return FHeader; }
    uint8_t GetPageType() const { return FHeader.PageType; }
    void SetPageType(uint8_t Value);
    uint16_t GetNumberOfKeys() const { return FHeader.NumberOfKeys; }
    // Also resizes the content; new entries are zero.
    void SetNumberOfKeys(uint16_t Value);
    int32_t GetLeftNumber() const { return FHeader.LeftNumber; }
    void SetLeftNumber(int32_t Value);
    int32_t GetRightNumber() const { return FHeader.RightNumber; }
    void SetRightNumber(int32_t Value);
    // The running packed size of a compressed leaf; 0 on every other page.
    uint32_t GetCompressedSize() const { return FCompressedSize; }
    bool IsLeaf() const { return FHeader.PageType == ptLeaf || FHeader.PageType == ptRootLeaf; }
    bool IsBranch() const { return FHeader.PageType == ptRootBranch || FHeader.PageType == ptBranch; }
    bool IsCompressedLeaf() const { return IsLeaf() && FKeyCompressionType != kcNone; }

    // --- Entries (a key counter counts from 1) ---
    uint8_t* GetKey(int32_t KeyCounter);
    const uint8_t* GetKey(int32_t KeyCounter) const;
    // Opens an entry after KeyCounter (0: before the first), copies KeySize
    // bytes of NewBuffer into it and moves KeyCounter onto it. Its number,
    // count and count bytes start at 0.
    void InsertKey(const uint8_t* NewBuffer, int32_t& KeyCounter);
    void UpdateKey(const uint8_t* NewBuffer, int32_t KeyCounter);
    // Removes the entry; KeyCounter drops to NumberOfKeys when beyond it.
    void DeleteKey(int32_t& KeyCounter);
    int32_t GetRecordNumber(int32_t KeyCounter) const;
    void SetRecordNumber(int32_t KeyCounter, int32_t Value);
    int32_t GetLowerKeyCount(int32_t KeyCounter) const;
    void SetLowerKeyCount(int32_t KeyCounter, int32_t Value);
    void IncLowerKeyCount(int32_t KeyCounter);
    void DecLowerKeyCount(int32_t KeyCounter);
    int32_t GetTotalLowerKeyCount() const;
    // Keys under the entries before KeyCounter.
    int32_t GetPageKeyCount(int32_t KeyCounter) const;
    uint8_t GetDuplicateCount(int32_t KeyCounter) const;
    uint8_t GetTrailingCount(int32_t KeyCounter) const;

    // Moves whole entries in from another page of the same key size, after
    // position After; their count bytes are copied as they are, so callers
    // recompute them (RecalcKeyCompression) once the pages are settled.
    void InsertEntries(int32_t After, const TLarderPageEntries& Source, int32_t First, int32_t Count);
    void DeleteEntries(int32_t First, int32_t Count);
    // Splits an overflowed page: the upper floor(N / 2) entries move to the
    // front of NewPage (which takes this page's key properties); both become
    // branch pages (type 1) or leaves (type 2). Compressed leaves then trade
    // edge entries until both fit; a pair that cannot be made to fit raises
    // the corruption error. Links and parent entries are the caller's.
    void SplitEntriesInto(TLarderPageEntries& NewPage);

    // --- Capacity ---
    uint32_t GetMaximumKeys() const;
    bool PageDataOverflowed() const;

    // --- Compression bookkeeping ---
    // After inserting at KeyCounter (Inserting) or before deleting it: new
    // count bytes for the entry and its successor, and their packed sizes
    // taken off and added to the running size (unless CountsOnly).
    void UpdateKeyCompression(int32_t KeyCounter, bool Inserting, bool CountsOnly);
    // The running size as the sum of every entry's packed size.
    void CalcCompressedSize();
    // Every count byte recomputed from the keys, then the size (after moving
    // entries between pages; the first entry gets a duplicate count of 0).
    void RecalcKeyCompression();
    // Packed size of one entry with its current count bytes.
    uint32_t GetPackedEntrySize(int32_t KeyCounter) const;

    // --- Page bytes ---
    // Takes the header and entries from a page's IndexPageSize bytes.
    void Unpack(const uint8_t* Page);
    // Writes the header and the packed entries into IndexPageSize bytes; the
    // bytes after the last entry are zeroed. Returns the packed entry bytes.
    uint32_t Pack(uint8_t* Page) const;

    // Header, key properties and entries of another page.
    void CopyEntries(const TLarderPageEntries& Source);
    // The unpacked content: NumberOfKeys entries, or the raw bytes of a
    // full-text data page.
    const uint8_t* GetContent() const { return FContent.data(); }
    uint8_t* GetContent() { return FContent.data(); }
    // Bytes the storage holds; never less than GetContentSize.
    size_t GetContentCapacity() const { return FContent.size(); }
    uint32_t GetContentSize() const;

protected:
    // Called whenever header or content change.
    virtual void MarkDirty() {}
    // Raises the index-page corruption error.
    [[noreturn]] virtual void CorruptError() const;

private:
    uint8_t* Entry(int32_t KeyCounter) { return FContent.data() + size_t(KeyCounter - 1) * FEntrySize; }
    const uint8_t* Entry(int32_t KeyCounter) const { return FContent.data() + size_t(KeyCounter - 1) * FEntrySize; }
    void CheckCounter(int32_t KeyCounter) const;
    void Reserve(size_t Bytes);
    uint8_t CompressionKind() const;
    uint32_t Lead(int32_t A, int32_t B) const;
    uint32_t Trail(int32_t K, uint32_t Duplicates) const;
    void SetCounts(int32_t K, int32_t Previous);
    void SetRunningSize(int64_t Value);
    void UnpackCompressed(const uint8_t* Source, const uint8_t* End);
    uint32_t PackCompressed(uint8_t* Target) const;

    const uint32_t FPageBufferSize;
    TLarderPageHeader FHeader{};
    uint16_t FKeySize = 0;
    bool FKeyUnique = false;
    uint8_t FKeyCompressionType = kcNone;
    bool FNoKeyStatistics = false;
    uint32_t FEntrySize = EntryExtraSize;
    std::vector<uint8_t> FOwnContent;
    // Grows when needed and never shrinks, so a page read into an existing
    // buffer allocates nothing.
    std::vector<uint8_t>& FContent;
    int64_t FCompressedSize = 0;
};

} // namespace larder
