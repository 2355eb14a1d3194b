// Checking a table's files without the engine's caches: TTableFiles reads
// headers, records, pages and blocks straight from the files (never writing),
// and the checker reports every problem it finds in them.
#pragma once

#include "engine/check/lock_file_check.h"
#include "engine/check/table_check.h"
#include "engine/check/table_files.h"
