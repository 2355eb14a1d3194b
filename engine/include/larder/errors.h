// Larder's errors. Every engine failure is raised as ELarderEngineError (a
// kind of EDatabaseError) with its code (the err... constants), the context
// names it was raised with and the text "Larder Engine Error # <code> <text>".
// Navigation ends are result codes, not exceptions. The last error of the
// process can be read back through ErrorRecord().LastError().
#pragma once

#include "engine/errors/database_error.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/error_record.h"
