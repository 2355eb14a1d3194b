// The base block: plain bytes, copied whole between cache and I/O buffers.
#include "engine/files/buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/files/buffered_file.h"

namespace larder {

namespace {
// One sequence for all blocks of the process, so a version is never seen on
// two different contents, even when a freed block's memory is reused.
std::atomic<uint64_t> BufferVersions{0};
} // namespace

TLarderBuffer::TLarderBuffer(TLarderBufferedFile& BufferedFile) : FBufferedFile(BufferedFile) {
    SetSize(FBufferedFile.GetBufferSize());
    BumpVersion();
}

void TLarderBuffer::BumpVersion() {
    // Each thread takes its versions from the sequence in batches: every
    // block read takes one, and the shared counter's atomic step showed in
    // scans. Values stay unique; only equality is ever asked of them.
    constexpr uint64_t Batch = 1024;
    thread_local uint64_t Next = 0;
    thread_local uint64_t End = 0;
    if (Next == End) {
        Next = BufferVersions.fetch_add(Batch, std::memory_order_relaxed) + 1;
        End = Next + Batch;
    }
    FVersion = Next++;
}

TLarderBuffer::~TLarderBuffer() = default;

void TLarderBuffer::SetSize(uint32_t Value) {
    if (Value > FBuffer.size())
        FBuffer.resize(Value, 0);
    FSize = Value;
}

void TLarderBuffer::Copy(const TLarderBuffer& Source) {
    FIsDirty = Source.FIsDirty;
    FNumber = Source.FNumber;
    BumpVersion();
    std::memcpy(FBuffer.data(), Source.FBuffer.data(), std::min(FSize, Source.FSize));
}

void TLarderBuffer::CopyBuffer(const void* Source) {
    std::memcpy(FBuffer.data(), Source, FSize);
    MarkDirty();
}

void TLarderBuffer::CopyToBuffer(void* Target) const { std::memcpy(Target, FBuffer.data(), FSize); }

void TLarderBuffer::Initialize(int32_t /*DefinitionPos*/) {
    std::fill(FBuffer.begin(), FBuffer.end(), 0);
    ResetState();
}

void TLarderBuffer::ResetState() {
    BumpVersion();
    FIsDirty = false;
    FWriteFlag = false;
    FReadFlag = false;
}

bool TLarderBuffer::MayRefresh() {
    if (FUseCount > 0 || FIsDirty)
        return false;
    if (FReadFlag) {
        FReadFlag = false;
        return false;
    }
    BumpVersion();
    return true;
}

void TLarderBuffer::Read(const uint8_t* ReadBuffer) {
    if (!MayRefresh())
        return;
    std::memcpy(FBuffer.data(), ReadBuffer, FBufferedFile.GetBufferSize());
    FIsDirty = false;
}

void TLarderBuffer::Write(uint8_t* WriteBuffer) {
    std::memcpy(WriteBuffer, FBuffer.data(), FBufferedFile.GetBufferSize());
    WriteDone();
}

bool TLarderBuffer::IsEqualTo(const TLarderBuffer& Other) const {
    return FSize == Other.FSize && std::memcmp(FBuffer.data(), Other.FBuffer.data(), FSize) == 0;
}

bool TLarderBuffer::IsEqualToBuffer(const void* Bytes) const { return std::memcmp(FBuffer.data(), Bytes, FSize) == 0; }

} // namespace larder
