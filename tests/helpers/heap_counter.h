// The live heap of the test program, counted through operator new and
// delete while a TPeakHeap is alive (one relaxed load per allocation else).
#pragma once

#include <cstdint>

namespace larder::test {

class TPeakHeap {
public:
    TPeakHeap();
    ~TPeakHeap();
    TPeakHeap(const TPeakHeap&) = delete;
    TPeakHeap& operator=(const TPeakHeap&) = delete;

    // The highest growth of the live heap since construction.
    int64_t PeakGrowth() const;
    // The growth now.
    int64_t Growth() const;
};

} // namespace larder::test
