// Index pages in the block cache.
#include "engine/index/page.h"

#include <algorithm>
#include <cstring>

#include "engine/files/engine_base.h"
#include "engine/index/index_file.h"

namespace larder {

// TLarderBuffer is the first base, so FBuffer exists before TLarderPageEntries binds to it. Both
// bases then work on one vector: the unpacked entries are the block's content.
TLarderPage::TLarderPage(TLarderIndexFile& IndexFile)
    : TLarderBuffer(IndexFile),
      TLarderPageEntries(IndexFile.GetBufferSize(), &FBuffer),
      FIndexFile(IndexFile) {}

void TLarderPage::CorruptError() const {
    FIndexFile.BufferCorruptError();
    RaiseError(errIndexPageCorrupt); // not reached
}

// The copy is always unpacked, even when the source is packed: the source's page bytes are then
// unpacked here and the source stays as it is.
void TLarderPage::Copy(const TLarderBuffer& Source) {
    const auto* Other = dynamic_cast<const TLarderPage*>(&Source);
    if (Other == nullptr)
        CorruptError();
    FIsDirty = Other->FIsDirty;
    FNumber = Other->FNumber;
    BumpVersion();
    FPacked = false;
    if (Other->FPacked) {
        // Unpack takes the key size, stride and compression type from the key properties, so they
        // have to be in place first. CopyEntries brings its own.
        SetKeyProperties(Other->GetKeyProperties());
        Unpack(Other->Data());
    } else {
        CopyEntries(*Other);
    }
    FSize = GetContentSize();
}

// The number of bytes taken follows from the current header and stride, so both must already
// describe the incoming entries.
void TLarderPage::CopyBuffer(const void* Source) {
    std::memcpy(GetContent(), Source, GetContentSize());
    MarkDirty();
}

void TLarderPage::CopyToBuffer(void* Target) const { std::memcpy(Target, GetContent(), GetContentSize()); }

void TLarderPage::Initialize(int32_t DefinitionPos) {
    // Only a page's worth is zeroed: the unpacked entries of a compressed
    // leaf may have grown the content far beyond it, and no entry beyond the
    // count is ever read.
    std::fill_n(FBuffer.begin(), std::min<size_t>(FBuffer.size(), GetPageBufferSize()), 0);
    FPacked = false;
    ResetState();
    ClearEntries();
    TLarderPageKeyProperties Properties;
    // A slot outside the definition table leaves the default key properties.
    if (DefinitionPos >= 0 && DefinitionPos < int32_t(IndexDefinitionSlots))
        Properties = TLarderPageKeyProperties::FromDefinition(FIndexFile.GetIndexDefinition(uint8_t(DefinitionPos)));
    SetKeyProperties(Properties);
    FSize = 0;
}

// The page bytes do not carry the key properties, so these must have been set before the first
// read.
void TLarderPage::Read(const uint8_t* ReadBuffer) {
    if (!MayRefresh())
        return;
    FPacked = false;
    if (FIndexFile.Encrypted()) {
        // Deciphered in the file's scratch page, so the read window stays as read.
        uint8_t* Scratch = FIndexFile.PageScratch();
        std::memcpy(Scratch, ReadBuffer, FIndexFile.GetIOBlockSize());
        FIndexFile.DecryptBuffer(Scratch, FIndexFile.GetIOBlockSize());
        Unpack(Scratch);
    } else {
        Unpack(ReadBuffer);
    }
    // Only now is the size known, as the key count came in with the header.
    FSize = GetContentSize();
    FIsDirty = false;
}

// A packed page already holds its page image and is copied as it is. Encryption works on
// WriteBuffer alone, so the cached content stays plain.
void TLarderPage::Write(uint8_t* WriteBuffer) {
    if (FPacked)
        std::memcpy(WriteBuffer, FBuffer.data(), FIndexFile.GetIOBlockSize());
    else
        Pack(WriteBuffer);
    if (FIndexFile.Encrypted())
        FIndexFile.EncryptBuffer(WriteBuffer, FIndexFile.GetIOBlockSize());
    WriteDone();
}

bool TLarderPage::Compact() {
    const size_t PageSize = FIndexFile.GetIOBlockSize();
    // Capacity rather than size decides, since capacity is the memory that would be given back.
    if (FPacked || UseCount() > 0 || FBuffer.capacity() <= PageSize)
        return false;
    uint8_t* Scratch = FIndexFile.PageScratch();
    Pack(Scratch);
    // Swapping in a new vector releases the large allocation; assigning to FBuffer would keep its
    // capacity. From here on the entry methods would misread the content until Expand has run.
    std::vector<uint8_t>(Scratch, Scratch + PageSize).swap(FBuffer);
    FPacked = true;
    return true;
}

void TLarderPage::Expand() {
    if (!FPacked)
        return;
    // Unpacking writes the content the bytes are in.
    uint8_t* Scratch = FIndexFile.PageScratch();
    std::memcpy(Scratch, FBuffer.data(), FIndexFile.GetIOBlockSize());
    FPacked = false;
    Unpack(Scratch);
    FSize = GetContentSize();
}

// The sizes are compared before the content, so memcmp never runs past the shorter one.
bool TLarderPage::IsEqualTo(const TLarderBuffer& Other) const {
    const auto* Page = dynamic_cast<const TLarderPage*>(&Other);
    return Page != nullptr && std::memcmp(&GetHeader(), &Page->GetHeader(), sizeof(TLarderPageHeader)) == 0 &&
           GetContentSize() == Page->GetContentSize() &&
           std::memcmp(GetContent(), Page->GetContent(), GetContentSize()) == 0;
}

bool TLarderPage::IsEqualToBuffer(const void* Bytes) const {
    return std::memcmp(GetContent(), Bytes, GetContentSize()) == 0;
}

} // namespace larder
