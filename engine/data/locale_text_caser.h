// The character case of stored text under a table's locale: linguistic
// casing for a locale, plain code-page casing for locale 0.
#pragma once

#include <cstdint>

#include "engine/data/record_format.h"

namespace larder {

class TLarderLocaleTextCaser : public TLarderTextCaser {
public:
    explicit TLarderLocaleTextCaser(uint32_t LocaleID) : FLocaleID(LocaleID) {}
    void UpperCase(char* Text, std::size_t Length) const override;
    void LowerCase(char* Text, std::size_t Length) const override;
    uint32_t LocaleID() const { return FLocaleID; }

private:
    uint32_t FLocaleID;
};

} // namespace larder
