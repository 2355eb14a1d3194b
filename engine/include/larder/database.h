// A database directory (TLarderDatabaseManager): opening and closing its
// tables (OpenTable returns a TLarderTableManager the database owns, shared by
// every cursor of the session on that table, until the matching CloseTable),
// transactions over its tables, and the lock file "larder.lck" through which
// every process that uses the directory coordinates. Table names are plain
// names within the directory; a name that holds a path is refused.
#pragma once

#include "engine/managers/database_manager.h"
#include "engine/managers/table_owner.h"
