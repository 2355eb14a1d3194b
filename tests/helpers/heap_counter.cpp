/*
 * Replaces the global operator new and delete with versions over malloc and free that, while
 * counting is on, keep the total of live bytes and its maximum. Constructing a TPeakHeap zeroes
 * both figures and turns counting on; destroying it turns counting off. The figures are shared by
 * the whole process, so a second TPeakHeap would reset those of the first.
 */
#include "tests/helpers/heap_counter.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

std::atomic<bool> GCounting{false};
std::atomic<int64_t> GLive{0};
std::atomic<int64_t> GPeak{0};

void Counted(void* Block) {
    if (Block == nullptr || !GCounting.load(std::memory_order_relaxed))
        return;
    // The block's usable size is counted, not the size asked for, because Released gets only the
    // pointer and has to subtract the same figure.
    const auto Size = static_cast<int64_t>(malloc_usable_size(Block));
    const int64_t Live = GLive.fetch_add(Size, std::memory_order_relaxed) + Size;
    int64_t Peak = GPeak.load(std::memory_order_relaxed);
    // A failed exchange reloads Peak, so the loop ends once this Live is stored or another thread
    // has stored one at least as high.
    while (Live > Peak && !GPeak.compare_exchange_weak(Peak, Live, std::memory_order_relaxed)) {}
}

void Released(void* Block) {
    if (Block != nullptr && GCounting.load(std::memory_order_relaxed))
        GLive.fetch_sub(static_cast<int64_t>(malloc_usable_size(Block)), std::memory_order_relaxed);
}

void* Allocate(std::size_t Size) {
    // malloc(0) may return null, which operator new would take for a lack of memory.
    void* Block = std::malloc(Size == 0 ? 1 : Size);
    Counted(Block);
    return Block;
}

} // namespace

namespace larder::test {

TPeakHeap::TPeakHeap() {
    GLive = 0;
    GPeak = 0;
    GCounting = true;
}
TPeakHeap::~TPeakHeap() { GCounting = false; }
int64_t TPeakHeap::PeakGrowth() const { return GPeak.load(); }
int64_t TPeakHeap::Growth() const { return GLive.load(); }

} // namespace larder::test

// Blocks freed while counting that were allocated before count as negative
// growth, which only lowers the figures. (GCC takes the free inside a replaced
// operator delete for a mismatch.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t Size) {
    void* Block = Allocate(Size);
    if (Block == nullptr)
        throw std::bad_alloc();
    return Block;
}
void* operator new[](std::size_t Size) { return operator new(Size); }
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept { return Allocate(Size); }
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept { return Allocate(Size); }
void operator delete(void* Block) noexcept {
    // Has to precede free, as the size can be asked only of a live block.
    Released(Block);
    std::free(Block);
}
void operator delete[](void* Block) noexcept { operator delete(Block); }
void operator delete(void* Block, std::size_t) noexcept { operator delete(Block); }
void operator delete[](void* Block, std::size_t) noexcept { operator delete(Block); }
void operator delete(void* Block, const std::nothrow_t&) noexcept { operator delete(Block); }
void operator delete[](void* Block, const std::nothrow_t&) noexcept { operator delete(Block); }
