// A short string as the table files store it: one length byte, then the
// characters, zero-filled to a fixed width.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace larder {

#pragma pack(push, 1)
template <std::size_t MaxLength>
struct TLarderShortString {
    static_assert(MaxLength >= 1 && MaxLength <= 255);

    uint8_t Length = 0;
    char Chars[MaxLength] = {};

    // A damaged length byte never reads beyond the field.
    std::string Get() const { return std::string(Chars, std::min<std::size_t>(Length, MaxLength)); }
    // Longer values are cut to the field's width; the rest is zero.
    void Set(std::string_view Value) {
        const std::size_t N = std::min(Value.size(), MaxLength);
        std::memset(Chars, 0, MaxLength);
        if (N > 0)
            std::memcpy(Chars, Value.data(), N);
        Length = static_cast<uint8_t>(N);
    }
    bool Empty() const { return Length == 0; }
};
#pragma pack(pop)

static_assert(sizeof(TLarderShortString<60>) == 61);
static_assert(sizeof(TLarderShortString<100>) == 101);

} // namespace larder
