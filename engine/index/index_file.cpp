// The index file: header, definition slots, the cache kind of its pages and
// the free-page chain.
#include "engine/index/index_file.h"

#include <algorithm>
#include <cstring>

#include "engine/files/engine_base.h"
#include "engine/index/page.h"
#include "engine/types/lock_constants.h"

namespace larder {

TLarderIndexFile::TLarderIndexFile(TLarderFileOwner* Owner)
    : TLarderBufferedFile(Owner),
      FIndexDefinitions(std::make_unique<TLarderIndexDefinitions>()) {
    std::memset(FIndexDefinitions.get(), 0, sizeof(TLarderIndexDefinitions));
}

TLarderIndexFile::TLarderIndexFile(TLarderEngineBase& EngineManager, TLarderFileOwner* Owner)
    : TLarderBufferedFile(EngineManager, Owner),
      FIndexDefinitions(std::make_unique<TLarderIndexDefinitions>()) {
    std::memset(FIndexDefinitions.get(), 0, sizeof(TLarderIndexDefinitions));
}

TLarderIndexFile::~TLarderIndexFile() {
    // Pages refer to this file: drop them while it is whole.
    FreeBuffers();
}

// --- Settings ---

void TLarderIndexFile::SetIndexPageSize(int32_t Value) {
    // The data header check refuses other sizes; never size a page below
    // its header here.
    if (Value < MinIndexPageSize || Value > MaxIndexPageSize)
        BufferCorruptError();
    // Set the size before OpenFile or CreateFile: both size FPageScratch from it, and it is not
    // resized here.
    FIndexPageSize = Value;
}

// Without cipher data the bytes pass through unchanged, so callers need not ask whether the table
// is encrypted. The header and the definition area both take this path.
void TLarderIndexFile::EncryptBuffer(uint8_t* Buffer, uint32_t Size) {
    if (FCipherData != nullptr)
        FEngineManager.Encrypt(*FCipherData, Buffer, Size);
}

void TLarderIndexFile::DecryptBuffer(uint8_t* Buffer, uint32_t Size) {
    if (FCipherData != nullptr)
        FEngineManager.Decrypt(*FCipherData, Buffer, Size);
}

// A name set in FProperName takes precedence over the one the base class works out.
std::string TLarderIndexFile::GetProperFileName() const {
    return FProperName.empty() ? TLarderBufferedFile::GetProperFileName() : FProperName;
}

// --- Opening and creating ---

void TLarderIndexFile::OpenFile() {
    TLarderBufferedFile::OpenFile();
    try {
        // Header and slots left from an earlier opening are cleared before the file is read.
        FHeader = {};
        std::memset(FIndexDefinitions.get(), 0, sizeof(TLarderIndexDefinitions));
        // The order matters: version, signature and index count are checked before the definitions
        // are read, because ReadIndexDefinitions uses FHeader.IndexCount to decide which slots to
        // unpack.
        ReadHeader();
        CheckIndexVersion(FHeader, GetTableName());
        CheckIndexSignature(FHeader, FEngineManager.FSignatureDigest, StandardSignatureDigest, GetTableName());
        CheckIndexCount(FHeader, GetTableName());
        ReadIndexDefinitions();
        FPageScratch.assign(size_t(FIndexPageSize), 0);
        InitializeBuffers();
    } catch (...) {
        // A failure after the base has opened the file closes it again, so the caller gets the
        // error and no half-opened index file. A failure of the base OpenFile itself does not come
        // through here.
        CloseFile();
        throw;
    }
}

void TLarderIndexFile::CloseFile() {
    TLarderBufferedFile::CloseFile();
    // The slots and their dirty flag are dropped whatever their state; definition changes must be
    // written with WriteIndexDefinitions before this point or they are lost.
    std::memset(FIndexDefinitions.get(), 0, sizeof(TLarderIndexDefinitions));
    FIndexesAreDirty = false;
}

void TLarderIndexFile::CreateFile() {
    TLarderBufferedFile::CreateFile();
    FHeader = {};
    std::memset(FIndexDefinitions.get(), 0, sizeof(TLarderIndexDefinitions));
    FIndexesAreDirty = false;
    FHeader.VersionNum = IndexFileVersion;
    FHeader.FileSignature = FEngineManager.FSignatureDigest;
    // Pages are numbered from 1, and 0 stands for no page, so an empty file has its next page at
    // 1.
    FHeader.NextEndingPage = 1;
    MarkHeaderDirty();
    FPageScratch.assign(size_t(FIndexPageSize), 0);
    InitializeBuffers();
}

// A separate step after CreateFile, which leaves every slot zeroed. It fills the primary and
// full-text slots and gives both an empty tree.
void TLarderIndexFile::CreateDefaultDefinitions() {
    MakeAutoPrimaryIndex(FIndexDefinitions->Slots[PrimaryIndexPos]);
    MakeFullTextIndex(FIndexDefinitions->Slots[FullTextIndexPos]);
    SetRootPageNumber(PrimaryIndexPos, 0);
    SetRootPageNumber(FullTextIndexPos, 0);
    FIndexesAreDirty = true;
    // SetRootPageNumber marks the header only when a root changes, and on a new file both are
    // already 0, so the header is marked here explicitly.
    MarkHeaderDirty();
}

// --- Header ---

void TLarderIndexFile::MarkHeaderDirty() {
    // Two marks are kept: the byte inside the header image and the base class's own flag.
    FHeader.IsDirty = 1;
    SetHeaderDirty(true);
}

void TLarderIndexFile::ReadHeader() {
    TLarderBufferedFile::ReadHeader();
    // MarkHeaderDirty sets this byte within the image itself, so it is cleared after reading: a
    // header fresh from the file has no pending change.
    FHeader.IsDirty = 0;
}

void TLarderIndexFile::CheckHeader() {
    CheckIndexHeader(FHeader, FIndexDefinitions->Slots, FIndexPageSize, FFields, GetTableName());
}

void TLarderIndexFile::DecipherHeader(uint8_t* Bytes) { DecryptBuffer(Bytes, IndexHeaderSize); }

void TLarderIndexFile::EncipherHeader(uint8_t* Bytes) { EncryptBuffer(Bytes, IndexHeaderSize); }

// Forgets all trees and the free chain, so page numbering starts again at 1. IndexCount, the
// signature and the definition slots are kept.
void TLarderIndexFile::ClearHeaderCounters() {
    FHeader.VersionNum = IndexFileVersion;
    FHeader.UpdateStamp = 0;
    FHeader.NextEndingPage = 1;
    FHeader.NextFreePage = 0;
    for (size_t I = 0; I < IndexDefinitionSlots; ++I) {
        FHeader.RootPages[I] = 0;
        FHeader.DataRootPages[I] = 0;
    }
    MarkHeaderDirty();
}

// Reading a position outside the slots answers 0, as for an empty tree, while the setter raises an
// error for it.
int32_t TLarderIndexFile::GetRootPageNumber(uint32_t IndexPos) const {
    return IndexPos < IndexDefinitionSlots ? FHeader.RootPages[IndexPos] : 0;
}

void TLarderIndexFile::SetRootPageNumber(uint32_t IndexPos, int32_t Value) {
    if (IndexPos >= IndexDefinitionSlots)
        BufferCorruptError();
    // An unchanged root leaves the header clean and spares a needless write.
    if (FHeader.RootPages[IndexPos] == Value)
        return;
    FHeader.RootPages[IndexPos] = Value;
    MarkHeaderDirty();
}

int32_t TLarderIndexFile::GetDataRootPageNumber(uint32_t IndexPos) const {
    return IndexPos < IndexDefinitionSlots ? FHeader.DataRootPages[IndexPos] : 0;
}

void TLarderIndexFile::SetDataRootPageNumber(uint32_t IndexPos, int32_t Value) {
    if (IndexPos >= IndexDefinitionSlots)
        BufferCorruptError();
    if (FHeader.DataRootPages[IndexPos] == Value)
        return;
    FHeader.DataRootPages[IndexPos] = Value;
    MarkHeaderDirty();
}

// Prefers the head of the free chain and otherwise names the page just past the end. With
// NextEndingPage 9, a NextFreePage of 4 gives 4 and a NextFreePage of 0 gives 9.
int32_t TLarderIndexFile::GetNextFreePageNumber() const {
    return FHeader.NextFreePage != 0 ? FHeader.NextFreePage : FHeader.NextEndingPage;
}

void TLarderIndexFile::SetNextFreePageNumber(int32_t Value) {
    int32_t Old = FHeader.NextFreePage;
    if (Old == Value)
        return;
    FHeader.NextFreePage = Value;
    MarkHeaderDirty();
}

void TLarderIndexFile::SetIndexCount(uint8_t Value) {
    if (FHeader.IndexCount == Value)
        return;
    FHeader.IndexCount = Value;
    MarkHeaderDirty();
}

bool TLarderIndexFile::GetAutoPrimaryIndex() const {
    return IsAutoPrimaryIndex(FIndexDefinitions->Slots[PrimaryIndexPos]);
}

// --- Definitions ---

const TLarderIndexDefinition& TLarderIndexFile::GetIndexDefinition(uint32_t IndexPos) const {
    // The cast is needed only because the raising method is not const; the object is not changed.
    if (IndexPos >= IndexDefinitionSlots)
        const_cast<TLarderIndexFile*>(this)->BufferCorruptError();
    return FIndexDefinitions->Slots[IndexPos];
}

void TLarderIndexFile::SetIndexDefinition(uint32_t IndexPos, const TLarderIndexDefinition& Definition) {
    if (IndexPos >= IndexDefinitionSlots)
        BufferCorruptError();
    StoreIndexDefinition(FIndexDefinitions->Slots[IndexPos], Definition);
    // Entries built under the old definition do not fit the new one, so the slot starts with no
    // root. The old tree's pages are not released here.
    FHeader.RootPages[IndexPos] = 0;
    MarkHeaderDirty();
    FIndexesAreDirty = true;
}

void TLarderIndexFile::UpdateIndexDefinition(uint32_t IndexPos, const TLarderIndexDefinition& Definition) {
    if (IndexPos >= IndexDefinitionSlots)
        BufferCorruptError();
    // Unlike SetIndexDefinition this keeps the root page, so the existing tree stays in use and
    // its keys must still be right under the new fields.
    UpdateIndexDefinitionFields(FIndexDefinitions->Slots[IndexPos], Definition);
    FIndexesAreDirty = true;
}

bool TLarderIndexFile::IndexExists(std::string_view NewName) const {
    return IndexNameExists(*FIndexDefinitions, FHeader.IndexCount, NewName);
}

void TLarderIndexFile::ReadIndexDefinitions() {
    std::vector<uint8_t> Area(IndexDefinitionAreaSize);
    {
        // The section spans both calls so that no other user of the file moves its position
        // between Seek and Read.
        TLarderFileSectionGuard Section(*this);
        Seek(IndexHeaderSize);
        Read(Area.data(), IndexDefinitionAreaSize, false);
    }
    // Decryption comes before unpacking because the area is enciphered as one piece, unused slots
    // included.
    DecryptBuffer(Area.data(), IndexDefinitionAreaSize);
    UnpackIndexDefinitions(Area.data(), FHeader.IndexCount, *FIndexDefinitions);
    FIndexesAreDirty = false;
}

// Returns whether anything was written; Force writes even when no definition has changed.
bool TLarderIndexFile::WriteIndexDefinitions(bool Force) {
    if (!Force && !FIndexesAreDirty)
        return false;
    std::vector<uint8_t> Area(IndexDefinitionAreaSize);
    PackIndexDefinitions(*FIndexDefinitions, FHeader.IndexCount, Area.data());
    // Only the packed copy is enciphered; the slots in memory stay readable.
    EncryptBuffer(Area.data(), IndexDefinitionAreaSize);
    {
        TLarderFileSectionGuard Section(*this);
        Seek(IndexHeaderSize);
        Write(Area.data(), IndexDefinitionAreaSize);
        if (ForceBufferFlush())
            Flush();
    }
    MarkWrittenTo();
    // Cleared only after the write has succeeded, so an error above leaves the definitions marked
    // for another attempt.
    FIndexesAreDirty = false;
    return true;
}

// --- Pages ---

bool TLarderIndexFile::AllocateIndexPage(TLarderCacheUser* Cursor, int32_t DefinitionPos, TLarderPage*& Page) {
    // Page stays null when the cache cannot supply a buffer; the free chain is then unchanged.
    Page = nullptr;
    int32_t Number = GetNextFreePageNumber();
    // Appending means the chain is empty and the page is new, so it has no chain link to check or
    // follow.
    bool Appending = Number == FHeader.NextEndingPage;
    // A chain head outside the file would have the cache read past its end.
    if (Number < 1 || Number > FHeader.NextEndingPage)
        BufferCorruptError();
    TLarderBuffer* Buffer = nullptr;
    if (!GetBuffer(Cursor, DefinitionPos, uint32_t(Number), false, rdNone, Buffer))
        return false;
    auto* Taken = static_cast<TLarderPage*>(Buffer);
    // Free pages are chained through their right link. It is read before Initialize prepares the
    // page for its new index.
    int32_t Next = Taken->GetRightNumber();
    // A page on the free chain holds no entries and links to a page of the
    // file; anything else is a live page, which must not be handed out again.
    if (!Appending && (Taken->GetNumberOfKeys() != 0 || !IsValidPage(Next) || Next == Number)) {
        // The buffer goes back to the cache before the error is raised, or it would stay held.
        PutBuffer(Buffer);
        BufferCorruptError();
    }
    // Taking page 7 from a chain 7, 4 makes 4 the new head. When appending the chain stays empty,
    // and NextEndingPage is advanced by IncIOBlocksUsed, not here.
    SetNextFreePageNumber(Appending ? 0 : Next);
    Taken->Initialize(DefinitionPos);
    Taken->MarkDirty();
    // The buffer is handed over still held; giving it back is up to the caller.
    Page = Taken;
    return true;
}

void TLarderIndexFile::ReleaseIndexPage(TLarderPage& Page) {
    // Releasing the chain's head again would make the chain a cycle.
    if (FHeader.NextFreePage == int32_t(Page.Number()))
        BufferCorruptError();
    Page.SetLeftNumber(0);
    Page.SetRightNumber(0);
    // The page is pushed onto the front of the chain: with head 4, releasing page 7 links 7 to 4
    // and makes 7 the head. On an empty chain the right link stays 0 and ends it.
    if (FHeader.NextFreePage != 0)
        Page.SetRightNumber(FHeader.NextFreePage);
    // AllocateIndexPage accepts a chained page only if it holds no keys.
    Page.SetNumberOfKeys(0);
    Page.MarkDirty();
    SetNextFreePageNumber(int32_t(Page.Number()));
}

// Builds a page object outside the cache, owned by the caller and without a page taken from the
// file.
std::unique_ptr<TLarderPage> TLarderIndexFile::CreatePage(int32_t IndexPos) {
    auto Page = std::make_unique<TLarderPage>(*this);
    Page->Initialize(IndexPos);
    return Page;
}

// --- The cache kind ---

std::unique_ptr<TLarderBuffer> TLarderIndexFile::CreateBuffer() { return std::make_unique<TLarderPage>(*this); }

void TLarderIndexFile::BufferCorruptError() {
    RaiseError(errIndexPageCorrupt, {.TableName = GetTableName(), .DatabaseName = GetProperDatabaseName()});
}

void TLarderIndexFile::CheckFileSpace() {
    // The file may not grow beyond the engine's largest file.
    uint64_t Limit = FEngineManager.FMaximumFileSize > 0 ? uint64_t(FEngineManager.FMaximumFileSize)
                                                         : uint64_t(DefaultMaximumFileSize);
    // The file's own limit can only lower the engine's limit, not raise it.
    if (FMaximumFileSize != 0)
        Limit = std::min(Limit, FMaximumFileSize);
    // Tests the size after one more block, so a file may fill the limit exactly but not pass it.
    if (GetFileSize() + GetIOBlockSize() > Limit)
        RaiseError(errTableFull, {.TableName = GetTableName(), .DatabaseName = GetProperDatabaseName()});
}

// Records one appended page by moving the end, which also changes what GetNextFreePageNumber
// offers when the chain is empty.
void TLarderIndexFile::IncIOBlocksUsed() {
    ++FHeader.NextEndingPage;
    MarkHeaderDirty();
}

uint32_t TLarderIndexFile::GetMaxBuffers() {
    return MaxBuffersFor(FEngineManager.FMaxIndexBufferSize, FEngineManager.FMaxIndexBufferCount, GetBufferSize());
}

uint64_t TLarderIndexFile::GetMaxCacheBytes() { return FEngineManager.FMaxIndexBufferSize; }

uint32_t TLarderIndexFile::GetIOBlocksUsed() {
    // Pages start at 1, so a NextEndingPage of 9 means 8 blocks in use. A value below 1 gives 0
    // instead of wrapping to a huge unsigned count.
    return FHeader.NextEndingPage > 1 ? uint32_t(FHeader.NextEndingPage - 1) : 0;
}

} // namespace larder
