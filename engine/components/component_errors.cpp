/*
 * Fills message templates and throws the result as EDatabaseError. The form without arguments
 * throws its text unchanged, while the others pass through FormatMessage first.
 */
#include "engine/components/component_errors.h"

namespace larder {

std::string FormatMessage(std::string_view Format, std::initializer_list<std::string_view> Args) {
    std::string Result;
    auto Next = Args.begin();
    for (size_t I = 0; I < Format.size(); ++I) {
        // "%s" and "%d" are treated alike, both taking the next argument as text. A placeholder
        // with no argument left vanishes, spare arguments are ignored, and any other '%' is
        // copied. Inserted text is not scanned again, so a name containing "%s" stays intact.
        if (Format[I] == '%' && I + 1 < Format.size() && (Format[I + 1] == 's' || Format[I + 1] == 'd')) {
            if (Next != Args.end())
                Result += *Next++;
            ++I;
            continue;
        }
        Result += Format[I];
    }
    return Result;
}

void DatabaseError(std::string_view Text) { throw EDatabaseError(std::string(Text)); }

void DatabaseError(std::string_view Format, std::string_view Arg1) {
    throw EDatabaseError(FormatMessage(Format, {Arg1}));
}

void DatabaseError(std::string_view Format, std::string_view Arg1, std::string_view Arg2) {
    throw EDatabaseError(FormatMessage(Format, {Arg1, Arg2}));
}

void DatabaseError(std::string_view Format, std::string_view Arg1, std::string_view Arg2, std::string_view Arg3) {
    throw EDatabaseError(FormatMessage(Format, {Arg1, Arg2, Arg3}));
}

} // namespace larder
