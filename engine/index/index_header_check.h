// The checks of a stored index header and its definition slots, made when a
// table is opened: version, signature, index count and every header rule.
// The rules are also listed one by one, so the table checker can report
// each problem instead of stopping at the first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/types/index_definition.h"
#include "engine/types/index_header.h"

namespace larder {

// What the checks need to know of a table field named by a key field code.
struct TLarderKeyFieldInfo {
    bool Exists = false;
    bool IsBlob = false;
    bool IsMemo = false; // a memo BLOB field
    bool IsString = false;
    uint16_t KeyWidth = 0; // width of the field's value in a key, without the null byte
};

// Answers for a field number (1-based) of the table.
using TLarderKeyFieldLookup = std::function<TLarderKeyFieldInfo(uint16_t FieldNum)>;

enum class TLarderIndexHeaderRule : uint8_t {
    ihIndexCount,   // more than 30 secondary indexes
    ihNextFreePage, // not a valid page number
    ihPrimaryName,  // slot 0 carries a name
    ihPrimaryNotUnique,
    ihPrimaryNoFields,     // the first key field code of slot 0 is 0
    ihNameStart,           // a secondary name does not start with a letter, '_' or a byte 128..254
    ihNameLength,          // a secondary name longer than 60 characters
    ihNameDuplicate,       // two secondary slots carry the same name
    ihKeyFieldCount,       // KeyFieldCount outside 1..128
    ihKeyFieldGap,         // a key field code after the ending 0
    ihKeyFieldUnknown,     // a field number that names no field
    ihKeyFieldBlob,        // a BLOB field as key field
    ihKeyLength,           // the key width L outside 1..4106 or above a third of the page
    ihRootPage,            // RootPages of the slot not a valid page number
    ihDataRootPage,        // DataRootPages of the slot not a valid page number
    ihFullTextFieldCount,  // slot 31 with more than 128 fields
    ihFullTextName,        // slot 31 not named "Sys Text"
    ihFullTextKeySize,     // slot 31 with KeySize other than 68
    ihFullTextCompression, // slot 31 with KeyCompressionType other than 3
    ihFullTextStatistics,  // slot 31 keeping key statistics
    ihFullTextField,       // slot 31 listing a missing field or one that is not text
};

struct TLarderIndexHeaderProblem {
    TLarderIndexHeaderRule Rule;
    uint8_t Slot; // the definition slot concerned (0 for header-wide rules)
};

// The header's page numbers: 0, or 1 .. NextEndingPage - 1.
bool IsValidPageNumber(const TLarderIndexHeader& Header, int32_t PageNumber);

// Key width of a definition's fields without the record ID suffix, with the
// problem found on the way (ihKeyFieldGap, ihKeyFieldUnknown, ihKeyFieldBlob),
// if any.
struct TLarderKeyLength {
    uint32_t Length = 0;
    bool Valid = true;
    TLarderIndexHeaderRule Problem = TLarderIndexHeaderRule::ihKeyFieldGap;
};
TLarderKeyLength CalcKeyLength(const TLarderIndexDefinition& Definition, const TLarderKeyFieldLookup& Fields);

// Every broken rule, in the order the opening check meets them. Definitions
// holds all 32 slots.
std::vector<TLarderIndexHeaderProblem> FindIndexHeaderProblems(const TLarderIndexHeader& Header,
                                                               const TLarderIndexDefinition* Definitions,
                                                               int32_t IndexPageSize,
                                                               const TLarderKeyFieldLookup& Fields);

// A short English description of a rule, for reports.
const char* DescribeIndexHeaderRule(TLarderIndexHeaderRule Rule);

// Raise errWrongVersion (older version) or errInvalidTableFile (any other version than 6).
void CheckIndexVersion(const TLarderIndexHeader& Header, const std::string& TableName);
// Raise errInvalidTableFile unless the signature is one of the two accepted digests.
void CheckIndexSignature(const TLarderIndexHeader& Header, const TMD5Digest& EngineDigest,
                         const TMD5Digest& StandardDigest, const std::string& TableName);
// Raise errHeaderCorrupt for more than 30 secondary indexes.
void CheckIndexCount(const TLarderIndexHeader& Header, const std::string& TableName);
// Raise errHeaderCorrupt at the first broken header rule.
void CheckIndexHeader(const TLarderIndexHeader& Header, const TLarderIndexDefinition* Definitions,
                      int32_t IndexPageSize, const TLarderKeyFieldLookup& Fields, const std::string& TableName);

} // namespace larder
