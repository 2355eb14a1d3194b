// The index file of a table: its header, the 32 definition slots and the
// pages of every index, read and written through the block cache, with the
// free-page chain. Encrypted tables keep header, definition area and pages
// enciphered in the file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/crypto/crypto_hooks.h"
#include "engine/files/buffered_file.h"
#include "engine/index/index_definitions.h"
#include "engine/index/index_header_check.h"
#include "engine/types/index_header.h"

namespace larder {

class TLarderPage;

class TLarderIndexFile : public TLarderBufferedFile {
public:
    explicit TLarderIndexFile(TLarderFileOwner* Owner = nullptr);
    TLarderIndexFile(TLarderEngineBase& EngineManager, TLarderFileOwner* Owner);
    ~TLarderIndexFile() override;

    // --- What the table tells the file ---
    // The data header's IndexPageSize; set before the file is opened or created.
    void SetIndexPageSize(int32_t Value);
    int32_t GetIndexPageSize() const { return FIndexPageSize; }
    // The password context of an encrypted table (not owned; it outlives the
    // file's use of it); null for a plain table. Buffers are enciphered
    // through the engine manager, so installed cipher hooks apply.
    void SetCipherData(TLarderCipherData* Data) { FCipherData = Data; }
    bool Encrypted() const { return FCipherData != nullptr; }
    void EncryptBuffer(uint8_t* Buffer, uint32_t Size);
    void DecryptBuffer(uint8_t* Buffer, uint32_t Size);
    // The table's fields, for the header checks.
    void SetFieldLookup(TLarderKeyFieldLookup Fields) { FFields = std::move(Fields); }
    // The table's name in error messages; the file name when empty.
    void SetProperName(std::string Value) { FProperName = std::move(Value); }
    std::string GetProperFileName() const override;
    // A smaller largest file than the engine's (0: the engine's).
    void SetMaximumFileSize(uint64_t Value) { FMaximumFileSize = Value; }

    // --- Opening and creating ---
    // Opens, reads and checks version, signature and index count, reads the
    // definitions and sizes the cache.
    void OpenFile() override;
    // Drops the cache, closes and zeroes the definitions.
    void CloseFile() override;
    // A new file: version 6, the signature, no pages, header dirty.
    void CreateFile() override;
    // The slots of a new table: the automatic primary index and the
    // full-text defaults; header and definitions dirty.
    void CreateDefaultDefinitions();

    // --- Header ---
    void ReadHeader() override;
    void CheckHeader() override;
    void GetHeader(TLarderIndexHeader& Header) const { Header = FHeader; }
    const TLarderIndexHeader& Header() const { return FHeader; }
    int32_t GetRootPageNumber(uint32_t IndexPos) const;
    void SetRootPageNumber(uint32_t IndexPos, int32_t Value);
    int32_t GetDataRootPageNumber(uint32_t IndexPos) const;
    void SetDataRootPageNumber(uint32_t IndexPos, int32_t Value);
    // The head of the free chain, or the number a new page would get.
    int32_t GetNextFreePageNumber() const;
    void SetNextFreePageNumber(int32_t Value);
    uint8_t GetIndexCount() const { return FHeader.IndexCount; }
    void SetIndexCount(uint8_t Value);
    bool GetAutoPrimaryIndex() const;
    bool IsValidPage(int32_t PageNumber) const { return IsValidPageNumber(FHeader, PageNumber); }

    // --- Definitions ---
    // The slot itself; IndexPos beyond 31 raises errIndexPageCorrupt.
    const TLarderIndexDefinition& GetIndexDefinition(uint32_t IndexPos) const;
    void SetIndexDefinition(uint32_t IndexPos, const TLarderIndexDefinition& Definition);
    void UpdateIndexDefinition(uint32_t IndexPos, const TLarderIndexDefinition& Definition);
    bool IndexExists(std::string_view NewName) const;
    void ReadIndexDefinitions();
    bool WriteIndexDefinitions(bool Force);
    bool IndexesAreDirty() const { return FIndexesAreDirty; }

    // --- Pages ---
    // A page ready for use, held (release it with PutBuffer): the head of
    // the free chain, or a new page at the end. Its header is zeroed and it
    // has the key properties of DefinitionPos. False, with no page, when the
    // caches were dropped for a change by another process.
    bool AllocateIndexPage(TLarderCacheUser* Cursor, int32_t DefinitionPos, TLarderPage*& Page);
    // Puts a held page at the head of the free chain; it stays dirty in the cache.
    void ReleaseIndexPage(TLarderPage& Page);
    // A page outside the cache, initialized for IndexPos (a cursor's copy
    // of its current leaf, or a work page).
    std::unique_ptr<TLarderPage> CreatePage(int32_t IndexPos);

    // --- The cache kind ---
    std::unique_ptr<TLarderBuffer> CreateBuffer() override;
    [[noreturn]] void BufferCorruptError() override;
    void CheckFileSpace() override;
    void IncIOBlocksUsed() override;
    uint32_t GetMaxBuffers() override;
    // A compressed leaf unpacks to many times its page.
    uint64_t GetMaxCacheBytes() override;
    uint32_t GetIOBlockSize() override { return uint32_t(FIndexPageSize); }
    uint32_t GetBufferSize() override { return uint32_t(FIndexPageSize) - PageHeaderSize; }
    uint64_t GetHeaderSize() override { return IndexFileHeaderSize; }
    uint32_t GetIOBlocksUsed() override;
    uint32_t GetMRUBuffers() override { return 2; }
    uint32_t GetBufferExpand() override { return 4; }
    uint8_t* HeaderBytes() override { return reinterpret_cast<uint8_t*>(&FHeader); }
    void DecipherHeader(uint8_t* Bytes) override;
    void EncipherHeader(uint8_t* Bytes) override;
    void ClearHeaderCounters() override;
    bool WriteDefinitions() override { return WriteIndexDefinitions(false); }
    void ReadDefinitions() override { ReadIndexDefinitions(); }

    // One page of scratch space for deciphering a page as it is read.
    uint8_t* PageScratch() { return FPageScratch.data(); }

private:
    void MarkHeaderDirty();

    TLarderIndexHeader FHeader{};
    bool FIndexesAreDirty = false;
    std::unique_ptr<TLarderIndexDefinitions> FIndexDefinitions;
    int32_t FIndexPageSize = 4096;
    TLarderCipherData* FCipherData = nullptr;
    TLarderKeyFieldLookup FFields;
    std::string FProperName;
    uint64_t FMaximumFileSize = 0;
    std::vector<uint8_t> FPageScratch;
};

} // namespace larder
