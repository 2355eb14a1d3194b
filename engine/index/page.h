// An index page in the block cache: its header and its entries unpacked into
// fixed-stride form, kept in the block's content. Reading unpacks the page's
// bytes (deciphered first in an encrypted table); writing packs them back.
#pragma once

#include <cstdint>

#include "engine/files/buffer.h"
#include "engine/index/page_entries.h"

namespace larder {

class TLarderIndexFile;

class TLarderPage : public TLarderBuffer, public TLarderPageEntries {
public:
    explicit TLarderPage(TLarderIndexFile& IndexFile);

    // Number, dirty flag, header, key properties and entries of another page.
    void Copy(const TLarderBuffer& Source) override;
    // Entries in from unpacked bytes (GetContentSize of them); marks dirty.
    void CopyBuffer(const void* Source) override;
    void CopyToBuffer(void* Target) const override;
    // Zeroes header and entries and takes the key properties of definition
    // slot DefinitionPos (none for 128, 255 or any other value beyond 31).
    void Initialize(int32_t DefinitionPos) override;
    // ReadBuffer and WriteBuffer hold the page's IndexPageSize bytes.
    void Read(const uint8_t* ReadBuffer) override;
    void Write(uint8_t* WriteBuffer) override;
    // Header and unpacked entries compared.
    bool IsEqualTo(const TLarderBuffer& Other) const override;
    bool IsEqualToBuffer(const void* Bytes) const override;
    // A compressed leaf not in use keeps its page's bytes instead of its
    // unpacked entries, a fraction of their size; the cache then holds many
    // more leaves without I/O. Unpacked again when the cache hands it out.
    bool Compact() override;
    void Expand() override;
    bool IsPacked() const { return FPacked; }

    // Every change marks the block dirty.
    void MarkDirty() override { TLarderBuffer::MarkDirty(); }

    TLarderIndexFile& IndexFile() const { return FIndexFile; }

protected:
    [[noreturn]] void CorruptError() const override;

private:
    TLarderIndexFile& FIndexFile;
    // The content holds the page's plain bytes (IndexPageSize of them).
    bool FPacked = false;
};

} // namespace larder
