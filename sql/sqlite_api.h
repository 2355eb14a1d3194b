// The SQLite interface of the module: the library itself when linked into a
// program, the routine table SQLite hands a loadable extension otherwise.
#pragma once

#ifdef LARDER_SQLITE_EXTENSION
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT3
#else
#include <sqlite3.h>
#endif
