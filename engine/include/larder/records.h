// Record images: reading and writing field values in a record buffer by the
// table's field definitions (TLarderRecordFormat), the text forms of dates,
// times and numbers that defaults and limits use, and BCD values.
#pragma once

#include "engine/data/field_text.h"
#include "engine/data/record_format.h"
#include "engine/types/bcd.h"
#include "engine/types/field_types.h"
