// A handle table: objects that callers refer to by number (1 … Capacity).
// Adding an object gives it the lowest free handle; removing it hands the
// object back with handle 0; walks go in ascending handle order. The table
// owns the objects in it and releases them with itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "engine/library/bitmap.h"
#include "engine/library/handle_object.h"
#include "engine/library/handle_objects_error.h"

namespace larder {

template <class T = TLarderHandleObject>
class TLarderHandleObjects : public TLarderBaseObject {
    static_assert(std::is_base_of_v<TLarderHandleObject, T>, "handle tables hold handle objects");

public:
    explicit TLarderHandleObjects(int32_t ACapacity)
        : FCapacity(ACapacity > 0 ? ACapacity : 1),
          FGrowth(std::max(1, FCapacity / 16)),
          FHandles(FCapacity) {}
    ~TLarderHandleObjects() override { Clear(); }
    TLarderHandleObjects(const TLarderHandleObjects&) = delete;
    TLarderHandleObjects& operator=(const TLarderHandleObjects&) = delete;

    int32_t Capacity() const noexcept { return FCapacity; }
    int32_t Count() const noexcept { return FCount; }

    // Registers the object under the lowest free handle and returns it. A full
    // table raises ELarderHandleObjectsError; the object is then released and
    // nothing is registered. An object must be in one table at a time.
    int32_t Add(std::unique_ptr<T> Object) {
        if (!Object)
            throw std::invalid_argument("no object to register");
        if (Object->FHandle != 0)
            throw std::logic_error("the object is in a handle table already");
        int32_t Handle = 0;
        if (!FHandles.NextBitClear(Handle))
            throw ELarderHandleObjectsError(FCapacity);
        if (Handle >= static_cast<int32_t>(FObjects.size()))
            FObjects.resize(static_cast<size_t>(std::min(FCapacity + 1, (Handle / FGrowth + 1) * FGrowth + 1)));
        FHandles.SetBit(Handle);
        Object->FHandle = Handle;
        FObjects[Handle] = std::move(Object);
        ++FCount;
        return Handle;
    }

    // The object with this handle, or none for 0, a negative, a too high or
    // a free handle. Callers raise their own errors for unknown handles.
    T* Find(int32_t Handle) const noexcept {
        if (!FHandles.BitSet(Handle))
            return nullptr;
        return FObjects[Handle].get();
    }
    bool Contains(const T* Object) const noexcept {
        return Object && Object->FHandle != 0 && Find(Object->FHandle) == Object;
    }

    // Takes the object out of the table (its handle becomes 0) and hands it
    // back; none when it is not in this table.
    std::unique_ptr<T> Remove(const T* Object) noexcept {
        if (!Contains(Object))
            return nullptr;
        return Remove(Object->FHandle);
    }
    std::unique_ptr<T> Remove(int32_t Handle) noexcept {
        if (!FHandles.BitSet(Handle))
            return nullptr;
        FHandles.ClearBit(Handle);
        std::unique_ptr<T> Object = std::move(FObjects[Handle]);
        Object->FHandle = 0;
        --FCount;
        return Object;
    }

    // The object with the lowest handle above Handle, which becomes that
    // handle; none at the end. Walking this way survives removals meanwhile:
    //   for (int32_t H = 0; T* Object = Table.Next(H);) ...
    T* Next(int32_t& Handle) const noexcept {
        int32_t N = Handle;
        if (!FHandles.NextBitSet(N))
            return nullptr;
        Handle = N;
        return FObjects[N].get();
    }
    // The objects in ascending handle order, as they are now.
    std::vector<T*> Objects() const {
        std::vector<T*> Result;
        Result.reserve(static_cast<size_t>(FCount));
        for (int32_t H = 0; T* Object = Next(H);) Result.push_back(Object);
        return Result;
    }

    // Releases every object in the table.
    void Clear() noexcept {
        for (int32_t H = 0; Next(H);) (void)Remove(H);
        FObjects.clear();
    }

private:
    int32_t FCapacity;
    int32_t FGrowth;
    TLarderBitmap FHandles;
    std::vector<std::unique_ptr<T>> FObjects;
    int32_t FCount = 0;
};

} // namespace larder
