// Locales and their character maps.
#include "engine/os/locale.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "engine/os/locale_services.h"

namespace larder {

namespace {
constexpr int ControlByteCount = 32;
}

TLarderLocale::TLarderLocale(TLarderEngineManager& Owner, uint32_t ID, std::string Name, std::string ShortName)
    : FEngineManager(Owner),
      FID(ID),
      FName(std::move(Name)),
      FShortName(std::move(ShortName)) {}

const TLarderLocaleCharMap& TLarderLocale::GetCharMap() {
    std::call_once(FCharMapOnce, [this] { BuildCharMap(); });
    return FCharMap;
}

void TLarderLocale::BuildCharMap() {
    std::vector<uint8_t> Sorted;
    for (int B = ControlByteCount; B < 256; ++B) Sorted.push_back(static_cast<uint8_t>(B));
    // The ANSI locale skips the sort, so its map is the identity.
    if (FID != AnsiStandardLocaleID) {
        // Bytes the collation finds equal keep their byte order.
        const os::TLocaleCollator& Collator = os::LocaleCollator(FID, os::ckKey);
        // ckKey ignores accents but not case, so an E with and without an accent can compare
        // equal; a plain sort would leave their order open.
        std::stable_sort(Sorted.begin(), Sorted.end(), [&](uint8_t A, uint8_t B) {
            // The views need addressable chars, hence the two locals.
            char CA = static_cast<char>(A), CB = static_cast<char>(B);
            return os::CompareString(Collator, std::string_view(&CA, 1), std::string_view(&CB, 1)) < 0;
        });
    }
    for (int B = 0; B < ControlByteCount; ++B) FCharMap[B] = static_cast<uint8_t>(B);
    std::copy(Sorted.begin(), Sorted.end(), FCharMap.begin() + ControlByteCount);
    // Stored last with release order, so a thread that sees true through CharMapBuilt also sees
    // the filled map.
    FCharMapBuilt.store(true, std::memory_order_release);
}

} // namespace larder
