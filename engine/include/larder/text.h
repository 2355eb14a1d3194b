// Text at the engine's edge: the engine keeps 8-bit text in the machine's
// code page (windows-1252 unless LARDER_CODEPAGE names another); these convert
// to and from UTF-8, refusing characters the code page cannot hold.
#pragma once

#include "engine/os/locale_services.h"
