// Scenarios that need a process of their own: the code page is chosen once
// per process from LARDER_CODEPAGE.
#include <cstdio>
#include <string>

#include "engine/os/locale_services.h"
#include "tests/helpers/scenarios.h"

namespace {

int Fail(const std::string& What) {
    std::fprintf(stderr, "%s\n", What.c_str());
    return 1;
}

} // namespace

// Args: the code page name expected to be in effect.
LARDER_SCENARIO(locale_codepage_name) {
    using namespace larder::os;
    if (Args.size() != 1)
        return Fail("expected one argument");
    if (CodePageName() != Args[0])
        return Fail("code page is " + CodePageName());
    return 0;
}

// Cyrillic text in windows-1251: conversion, collation and upper-casing.
LARDER_SCENARIO(locale_codepage_cyrillic) {
    using namespace larder::os;
    if (CodePageName() != "windows-1251")
        return Fail("code page is " + CodePageName());
    std::string Bytes;
    if (!UTF8ToCodePage("\xD0\x96\xD0\xB6", Bytes) || Bytes != "\xC6\xE6")
        return Fail("Zhe did not convert");
    if (CodePageToUTF8("\xC6") != "\xD0\x96")
        return Fail("Zhe did not come back");
    std::string Text = "\xE6\xE0 z";
    UpperCase(0x0419, Text);
    if (Text != "\xC6\xC0 Z")
        return Fail("upper case is wrong: " + Text);
    if (CompareString(0x0419, ckKey, "\xE0", "\xE1") >= 0)
        return Fail("a does not sort before be");
    if (CompareString(0x0419, ckKey, "\xE0", "\xC0") >= 0)
        return Fail("case is not significant");
    return 0;
}

// A multi-byte code page: characters keep their byte length when upper-cased.
LARDER_SCENARIO(locale_codepage_multibyte) {
    using namespace larder::os;
    if (CodePageName() != "Shift_JIS")
        return Fail("code page is " + CodePageName());
    std::string Text;
    // "a", fullwidth "ｂ", "c"
    if (!UTF8ToCodePage("a\xEF\xBD\x82"
                        "c",
                        Text) ||
        Text != "a\x82\x82"
                "c")
        return Fail("conversion failed");
    UpperCase(0, Text);
    if (Text != "A\x82\x61"
                "C")
        return Fail("upper case is wrong");
    if (CompareString(0, ckCaseInsensitive, "a\x82\x82", "A\x82\x61") != 0)
        return Fail("fullwidth b differs");
    return 0;
}
