// Designing and creating tables: field and index definitions, the field
// types and index options, the table layout, and CreateTable, which writes a
// new table's three files or raises ELarderEngineError (errTableExists when
// any of them exists, the definition errors for a bad design). The design
// checks used by the header check are here too, so a program can validate a
// design before it creates the table.
#pragma once

#include "engine/data/data_header_check.h"
#include "engine/index/index_definitions.h"
#include "engine/managers/table_creation.h"
#include "engine/types/blob_header.h"
#include "engine/types/data_header.h"
#include "engine/types/field_definition.h"
#include "engine/types/field_types.h"
#include "engine/types/index_format.h"
