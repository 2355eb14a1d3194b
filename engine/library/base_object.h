// The base of the engine's objects: a polymorphic root, so that lists, bitmap
// leaves and handle tables can hold and free any engine object.
#pragma once

namespace larder {

class TLarderBaseObject {
public:
    TLarderBaseObject() = default;
    virtual ~TLarderBaseObject() = default;

protected:
    // Copying through the base would slice; derived classes decide for themselves.
    TLarderBaseObject(const TLarderBaseObject&) = default;
    TLarderBaseObject& operator=(const TLarderBaseObject&) = default;
    TLarderBaseObject(TLarderBaseObject&&) = default;
    TLarderBaseObject& operator=(TLarderBaseObject&&) = default;
};

} // namespace larder
