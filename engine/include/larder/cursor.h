// The table cursor (TLarderCursor): opened on a table of a database, it holds
// the current index, position, range and record copies. Navigation answers
// with result codes (errBOF, errEOF, errNoCurrentRecord); record changes,
// key searches and BLOB access raise ELarderEngineError. The cursor owns its
// record buffers and open BLOBs and refers to its table manager, which the
// database owns. One thread uses a cursor at a time.
#pragma once

#include "engine/blob/blob_buffer.h"
#include "engine/cursor/cursor.h"
