// A re-entrant critical section: the thread that holds it may enter again and
// must leave as often as it entered. Usable with std::lock_guard.
#pragma once

#include <mutex>

#include "engine/library/base_object.h"

namespace larder {

class TLarderCriticalSection : public TLarderBaseObject {
public:
    TLarderCriticalSection() = default;
    ~TLarderCriticalSection() override = default;
    TLarderCriticalSection(const TLarderCriticalSection&) = delete;
    TLarderCriticalSection& operator=(const TLarderCriticalSection&) = delete;

    void Enter() { FSection.lock(); }
    // Enters when no other thread holds the section; never waits.
    bool TryEnter() { return FSection.try_lock(); }
    void Leave() { FSection.unlock(); }

    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex FSection;
};

} // namespace larder
