// The JSON schema of a table: what `create` reads and `info --json` writes.
#pragma once

#include <stdexcept>
#include <string>

#include "larder/table_design.h"
#include "tools/json.h"

namespace larder::tool {

// A schema that does not describe a table; the message names the key.
class ESchemaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The key under which `info --json` adds the header counters; `create`
// accepts and ignores it, so the output of `info --json` creates a copy of
// the table's structure.
inline constexpr const char* SchemaHeaderKey = "header";

// A table design from a schema document. Omitted keys take their defaults;
// an unknown key or a bad value raises ESchemaError naming the key.
TLarderTableDesign ParseSchema(const TJsonValue& Root);
// Reads and parses a schema file; false with a message when that fails.
bool ReadSchemaFile(const std::string& FileName, TLarderTableDesign& Design, std::string& Error);

// The schema of an existing table: every key written out, so that parsing
// the result gives the same design back.
TJsonValue SchemaToJson(const TLarderTableLayout& Layout, const TLarderDataHeader& Header);

// "none", "lower", "upper".
const char* CharCaseName(uint8_t CharCase);

} // namespace larder::tool
