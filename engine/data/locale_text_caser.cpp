/*
 * Passes in-place case conversion of a text buffer on to the operating-system layer, using the
 * object's FLocaleID.
 */
#include "engine/data/locale_text_caser.h"

#include "engine/os/locale_services.h"

namespace larder {

void TLarderLocaleTextCaser::UpperCase(char* Text, std::size_t Length) const { os::UpperCase(FLocaleID, Text, Length); }

void TLarderLocaleTextCaser::LowerCase(char* Text, std::size_t Length) const { os::LowerCase(FLocaleID, Text, Length); }

} // namespace larder
