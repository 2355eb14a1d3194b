// The checks a data file's header and field definitions must pass before a
// table is used, as plain functions so that opening a table and the table
// checker share them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/types/data_header.h"
#include "engine/types/field_definition.h"
#include "engine/types/md5_digest.h"

namespace larder {

struct TLarderHeaderProblem {
    uint16_t Code = 0;  // the engine error that opening raises for it
    std::string Reason; // one line for people
    // Records beyond the ones the header counts, left by a writer stopped
    // before it wrote the header: the checker reports them, opening accepts
    // them (the next append writes over them).
    bool Leftover = false;
};

// Version and signature of a data or BLOB file: 0 when the file is usable,
// errWrongVersion for an older version, errInvalidTableFile for a newer version or a signature that
// is neither the engine's nor the standard one.
uint16_t CheckFileVersion(uint8_t VersionNum, const TMD5Digest& FileSignature, const TMD5Digest& EngineSignatureDigest);

using TLarderLocaleValidator = std::function<bool(int32_t LocaleID)>;

// Every problem of a data header and its definitions, in the order the checks
// run; empty when the header is sound. Derives `DataSize` and `DataDecimals`
// of every definition on the way, so stored sizes are never trusted.
// FileSize is the data file's length in bytes.
std::vector<TLarderHeaderProblem> FindDataHeaderProblems(const TLarderDataHeader& Header,
                                                         std::span<TLarderFieldDefinition> Definitions,
                                                         uint64_t FileSize,
                                                         const TLarderLocaleValidator& IsValidLocale);

// Raises the first problem's error (errLocaleNotAvailable for the locale, errHeaderCorrupt otherwise)
// with the table's name, leftovers aside; returns when the header is sound.
void CheckDataHeader(const TLarderDataHeader& Header, std::span<TLarderFieldDefinition> Definitions, uint64_t FileSize,
                     const TLarderLocaleValidator& IsValidLocale, const std::string& TableName);

} // namespace larder
