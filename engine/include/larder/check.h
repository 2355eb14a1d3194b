// Checking a table's files without the engine's caches: TTableFiles reads
// headers, records, pages and blocks straight from the files (never writing),
// the checker reports every problem it finds in them, and
// TLarderTableVerifier runs it under the table's read lock; TLarderTableRepairer
// puts a damaged table right.
#pragma once

#include "engine/check/lock_file_check.h"
#include "engine/check/table_check.h"
#include "engine/check/table_files.h"
#include "engine/check/table_repair.h"
#include "engine/check/table_verifier.h"
