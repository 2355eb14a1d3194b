// An engine object that callers refer to by number (filters, BLOB buffers,
// database managers). The number is given and taken back by the handle table
// that holds the object; 0 means the object is in no table.
#pragma once

#include <cstdint>

#include "engine/library/base_object.h"

namespace larder {

template <class T>
class TLarderHandleObjects;

class TLarderHandleObject : public TLarderBaseObject {
public:
    TLarderHandleObject() = default;
    ~TLarderHandleObject() override = default;
    // A copy is a different object and belongs to no table.
    TLarderHandleObject(const TLarderHandleObject& Other) : TLarderBaseObject(Other) {}
    TLarderHandleObject& operator=(const TLarderHandleObject&) { return *this; }

    int32_t Handle() const noexcept { return FHandle; }

private:
    template <class T>
    friend class TLarderHandleObjects;

    int32_t FHandle = 0;
};

} // namespace larder
