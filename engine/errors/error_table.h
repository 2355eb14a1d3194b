// The table of engine error texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "engine/errors/error_codes.h"

namespace larder {

// Which item of the last-error record fills a placeholder of an error text.
enum TLarderErrorPlaceholder : uint8_t {
    phTable,
    phDatabase,
    phMessage,
    phField,
    phIndex,
    phLine,
    phColumn,
    phSessionID,
    phOSError,
    phUser,
    phRemote,
    phProcedure,
    phEvent
};

struct TLarderErrorText {
    uint16_t Code;
    const char* Text;
    // Items for the placeholders in order; an error text has at most three.
    TLarderErrorPlaceholder Items[4];
    uint8_t ItemCount;

    constexpr TLarderErrorText(uint16_t ACode, const char* AText, std::initializer_list<TLarderErrorPlaceholder> AItems)
        : Code(ACode),
          Text(AText),
          Items{},
          ItemCount(static_cast<uint8_t>(AItems.size())) {
        uint8_t I = 0;
        for (auto Item : AItems) Items[I++] = Item;
    }
};

// The entry of a code, or nullptr for a code without a text.
const TLarderErrorText* FindErrorText(uint16_t Code);
std::span<const TLarderErrorText> AllErrorTexts();

} // namespace larder
