// A deleter that frees only when its holder owns the object, so that lists and
// bitmaps created owning or not keep their references in smart pointers alike.
#pragma once

#include <memory>

namespace larder {

template <class T>
struct TLarderOptionalDelete {
    bool Owns = true;
    void operator()(T* Object) const noexcept {
        if (Owns)
            delete Object;
    }
};

template <class T>
using TLarderMaybeOwned = std::unique_ptr<T, TLarderOptionalDelete<T>>;

} // namespace larder
