// Names of fields, indexes, tables, databases, directories and locales: the
// one rule by which they are trimmed, upper-cased and compared.
//
// Names compare without regard to case, letters of the machine code page
// included: a-z and the code-page letters 0xE0-0xFE (but 0xF7) upper-case to
// A-Z and 0xC0-0xDE (but 0xD7). Every other byte, 0xDF and 0xFF among them,
// stays as it is, so upper-casing keeps the length. The rule is fixed, not
// the locale's: names must compare alike in every process and every table.
//
// Names the operating system looks up (paths of files on disk and in the
// file registry) fold ASCII letters only, as the file system layer finds a
// file whose name differs in letter case; see the *FileName operations.
#pragma once

#include <string>
#include <string_view>

namespace larder {

// The upper case of one name character.
constexpr char UpperCaseNameChar(char C) {
    const auto U = static_cast<unsigned char>(C);
    if ((U >= 'a' && U <= 'z') || (U >= 0xE0 && U <= 0xFE && U != 0xF7))
        return static_cast<char>(U - ('a' - 'A'));
    return C;
}

std::string UpperCaseName(std::string_view Name);

// Without leading and trailing blanks and control characters (bytes up to
// the blank). The result views Name.
std::string_view TrimName(std::string_view Name);

bool SameName(std::string_view A, std::string_view B);
// An order of names without regard to case: the upper-cased bytes compared
// as unsigned, a shorter name before the longer one it begins.
int CompareNames(std::string_view A, std::string_view B);

// Whether a field or index name may begin with C: a letter A-Z or a-z, an
// underscore, or a byte from 128 to 254.
bool IsNameStartChar(char C);

// The ASCII-only rule of names the file system resolves.
constexpr char UpperCaseFileNameChar(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - ('a' - 'A')) : C; }

bool SameFileName(std::string_view A, std::string_view B);
int CompareFileNames(std::string_view A, std::string_view B);

} // namespace larder
