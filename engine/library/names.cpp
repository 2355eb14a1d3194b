// The one rule for names: trim, upper case and comparison.
#include "engine/library/names.h"

#include <algorithm>

namespace larder {

namespace {

// Folds, trims and compares names byte by byte. The case rule is a template argument, so field
// names and file names share one comparison loop and differ only in the folding function they pass
// in. The equality tests and the orderings both go through that loop.
template <char (*Upper)(char)>
int CompareBy(std::string_view A, std::string_view B) {
    const size_t N = std::min(A.size(), B.size());
    for (size_t I = 0; I < N; ++I) {
        // Compared as unsigned, since a plain char may be signed and would then put bytes from 128
        // up before the ASCII letters.
        const auto X = static_cast<unsigned char>(Upper(A[I]));
        const auto Y = static_cast<unsigned char>(Upper(B[I]));
        if (X != Y)
            return X < Y ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

} // namespace

std::string UpperCaseName(std::string_view Name) {
    std::string Result(Name);
    for (char& C : Result) C = UpperCaseNameChar(C);
    return Result;
}

std::string_view TrimName(std::string_view Name) {
    while (!Name.empty() && static_cast<unsigned char>(Name.front()) <= ' ') Name.remove_prefix(1);
    while (!Name.empty() && static_cast<unsigned char>(Name.back()) <= ' ') Name.remove_suffix(1);
    return Name;
}

bool SameName(std::string_view A, std::string_view B) {
    // Folding keeps the length, so names of unequal size differ without a byte being read.
    return A.size() == B.size() && CompareBy<UpperCaseNameChar>(A, B) == 0;
}

int CompareNames(std::string_view A, std::string_view B) { return CompareBy<UpperCaseNameChar>(A, B); }

bool IsNameStartChar(char C) {
    const auto U = static_cast<unsigned char>(C);
    return (U >= 'A' && U <= 'Z') || (U >= 'a' && U <= 'z') || U == '_' || (U >= 128 && U <= 254);
}

bool SameFileName(std::string_view A, std::string_view B) {
    return A.size() == B.size() && CompareBy<UpperCaseFileNameChar>(A, B) == 0;
}

int CompareFileNames(std::string_view A, std::string_view B) { return CompareBy<UpperCaseFileNameChar>(A, B); }

} // namespace larder
