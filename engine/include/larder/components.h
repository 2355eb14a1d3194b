// The components a program holds: the engine (LarderEngine(), its settings),
// sessions (DefaultSession() and named ones, passwords, the password dialog
// hook), databases (a named directory) and table datasets (TLarderTable:
// navigation, editing, fields by name, key search, ranges, filters, BLOB
// streams). Text in and out is UTF-8; failures are EDatabaseError with fixed
// texts, or ELarderEngineError from the engine.
#pragma once

#include "engine/components/blob_stream.h"
#include "engine/components/component.h"
#include "engine/components/component_errors.h"
#include "engine/components/custom_connection.h"
#include "engine/components/custom_dataset.h"
#include "engine/components/database.h"
#include "engine/components/engine.h"
#include "engine/components/field.h"
#include "engine/components/password_dialog.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
