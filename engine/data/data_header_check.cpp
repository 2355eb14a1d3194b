/*
 * Checks a table file's version, signature, header and field definitions, and either lists what is
 * wrong or raises an engine error. One walk over the definitions rebuilds offsets and the BLOB
 * count for comparison with the stored values; the record length that follows from them then lets
 * the file size be turned into a record count. Problems collect in one vector in the order the
 * checks run, and CheckDataHeader raises the first that is not a leftover. That order therefore
 * decides which error a caller sees when there are several.
 */
#include "engine/data/data_header_check.h"

#include <algorithm>
#include <cstdint>

#include "engine/data/field_text.h"
#include "engine/data/record_format.h"
#include "engine/files/engine_base.h"
#include "engine/library/names.h"
#include "engine/types/field_types.h"

namespace larder {

namespace {

std::string FieldLabel(std::size_t Pos, const std::string& Name) {
    return "field " + std::to_string(Pos) + " (" + Name + ")";
}

} // namespace

uint16_t CheckFileVersion(uint8_t VersionNum, const TMD5Digest& FileSignature,
                          const TMD5Digest& EngineSignatureDigest) {
    // The version is tested before the signature, so a file of another valid version gives
    // errWrongVersion whatever its signature is.
    if (VersionNum != DataFileVersion)
        return ValidVersion(VersionNum) ? errWrongVersion : errInvalidTableFile;
    if (FileSignature != EngineSignatureDigest && FileSignature != StandardSignatureDigest)
        return errInvalidTableFile;
    return 0;
}

std::vector<TLarderHeaderProblem> FindDataHeaderProblems(const TLarderDataHeader& Header,
                                                         std::span<TLarderFieldDefinition> Definitions,
                                                         uint64_t FileSize,
                                                         const TLarderLocaleValidator& IsValidLocale) {
    std::vector<TLarderHeaderProblem> Problems;
    // Leftover keeps its default of false here, so a problem added through Corrupt stops the table
    // from opening.
    auto Corrupt = [&](std::string Reason) { Problems.push_back({errHeaderCorrupt, std::move(Reason)}); };

    // Locale 0 needs no validator. Any other locale is refused when IsValidLocale is empty, and
    // testing it first keeps an empty std::function from being called.
    if (Header.LocaleID != 0 && !(IsValidLocale && IsValidLocale(Header.LocaleID)))
        Problems.push_back({errLocaleNotAvailable, "locale " + std::to_string(Header.LocaleID) + " is not installed"});
    if (Header.FieldCount > MaxFieldCount || Header.FieldCount != Definitions.size())
        Corrupt("field count " + std::to_string(Header.FieldCount) + " is not valid");

    uint64_t Offset = RecordFieldsOffset;
    uint32_t BlobFields = 0;
    for (std::size_t I = 0; I < Definitions.size(); ++I) {
        TLarderFieldDefinition& D = Definitions[I];
        const std::size_t Pos = I + 1;
        // DataSize must be derived before the offset sum at the end of the loop body uses it. D
        // refers to the caller's definition, so the caller keeps the derived sizes.
        DeriveFieldSizes(D);
        const std::string Name = D.FieldName.Get();
        const std::string Label = FieldLabel(Pos, Name);

        if (D.FieldName.Length < 1 || D.FieldName.Length > MaxFieldNameLength || !IsNameStartChar(Name[0]))
            Corrupt(Label + ": the name is not valid");
        for (std::size_t J = 0; J < Definitions.size(); ++J) {
            if (J == I)
                continue;
            if (Definitions[J].FieldNum == D.FieldNum) {
                // Only the earlier field of a pair reports the clash: if fields 1, 2 and 3 share a
                // number, field 1 gets two reports and field 2 gets one.
                if (J > I)
                    Corrupt(Label + ": field number " + std::to_string(D.FieldNum) + " is used twice");
            }
            if (SameName(Name, TrimName(Definitions[J].FieldName.Get()))) {
                if (J > I)
                    Corrupt(Label + ": the name is used twice");
            }
        }
        if (D.DataType == dtUnknown)
            Corrupt(Label + ": data type 0");
        if (D.DataType == dtBlob)
            ++BlobFields;

        const bool HasLength = D.DataType == dtString || D.DataType == dtBytes || D.DataType == dtVarBytes;
        if (HasLength) {
            const uint16_t Max =
                D.DataType == dtString && D.SubType == stWideChar ? MaxWideStringLength : MaxStringLength;
            if (D.Length > Max)
                Corrupt(Label + ": length " + std::to_string(D.Length) + " is too long");
        } else if (D.Length != 0) {
            Corrupt(Label + ": length " + std::to_string(D.Length) + " for a type without a length");
        }
        if (!IsValidFieldValueText(D, D.Default.Get()))
            Corrupt(Label + ": the default value is not valid");
        if (!IsValidFieldValueText(D, D.Minimum.Get()))
            Corrupt(Label + ": the minimum value is not valid");
        if (!IsValidFieldValueText(D, D.Maximum.Get()))
            Corrupt(Label + ": the maximum value is not valid");
        if (D.DataType != dtBcd && D.Decimals != 0)
            Corrupt(Label + ": decimals on a field that is not BCD");
        // A level zlib does not know would make every write of the BLOB fail.
        if (D.Compression > MaxBlobCompression)
            Corrupt(Label + ": compression level above 9");
        // The expected offset is summed from derived sizes and not from D.Offset, so one wrong
        // offset is not reported again for the fields after it. A field takes DataSize + 1 bytes:
        // after one with DataSize 4, the next must start 5 bytes further on.
        if (D.Offset != Offset)
            Corrupt(Label + ": offset " + std::to_string(D.Offset) + " where " + std::to_string(Offset) +
                    " was expected");
        if (D.FieldNum != Pos)
            Corrupt(Label + ": field number " + std::to_string(D.FieldNum) + " at position " + std::to_string(Pos));
        Offset += D.DataSize + 1u;
    }
    // The BLOB file and the record hash go by this count.
    if (Header.BlobFieldCount != BlobFields)
        Corrupt("BLOB field count " + std::to_string(Header.BlobFieldCount) + " where " + std::to_string(BlobFields) +
                " BLOB fields are defined");

    // Capping the 64-bit sum before the cast keeps an oversized record from wrapping to a small
    // length that could match the header, and leaves room for rounding up.
    const uint64_t Expected = RoundUpRecordLength(static_cast<uint32_t>(std::min<uint64_t>(Offset, UINT32_MAX - 8)));
    if (Header.RecordLength != Expected) {
        Corrupt("record length " + std::to_string(Header.RecordLength) + " where " + std::to_string(Expected) +
                " was expected");
        return Problems; // the file-size checks need a sound record length
    }

    const uint64_t HeaderSize = DataHeaderSize + uint64_t{FieldDefinitionSize} * Header.FieldCount;
    uint64_t Records = 0;
    bool Partial = false;
    // A file that is too short leaves Records at 0, so the checks below still run and also report
    // a NextEndingRecord other than 1.
    if (FileSize < HeaderSize) {
        Corrupt("the file is shorter than its header and field definitions");
    } else {
        const uint64_t Rest = FileSize - HeaderSize;
        // With a RecordLength of 100, 250 bytes after the definitions are 2 whole records and a
        // partial one.
        Partial = Rest % Header.RecordLength != 0;
        Records = Rest / Header.RecordLength;
    }
    // Bytes beyond the counted records are what a stopped writer leaves.
    const bool Beyond = Header.NextEndingRecord >= 1 && static_cast<uint64_t>(Header.NextEndingRecord - 1) <= Records;
    if (Partial)
        Problems.push_back({errHeaderCorrupt, "the file does not end on a whole record", Beyond});
    // NextEndingRecord is one past the counted records. If the file holds 5 records, 6 is right, 4
    // gives a leftover that opening accepts, and 8 counts records that are not there and is
    // corrupt.
    if (static_cast<int64_t>(Header.NextEndingRecord) != static_cast<int64_t>(Records) + 1)
        Problems.push_back({errHeaderCorrupt,
                            "next ending record " + std::to_string(Header.NextEndingRecord) + " where the file holds " +
                                std::to_string(Records) + " records",
                            Beyond});
    // 0 passes, and the upper bound is the number of whole records in the file, not the number the
    // header counts.
    if (Header.NextFreeRecord < 0 || static_cast<uint64_t>(Header.NextFreeRecord) > Records)
        Corrupt("next free record " + std::to_string(Header.NextFreeRecord) + " outside the file's " +
                std::to_string(Records) + " records");
    return Problems;
}

void CheckDataHeader(const TLarderDataHeader& Header, std::span<TLarderFieldDefinition> Definitions, uint64_t FileSize,
                     const TLarderLocaleValidator& IsValidLocale, const std::string& TableName) {
    const auto Problems = FindDataHeaderProblems(Header, Definitions, FileSize, IsValidLocale);
    // Leftovers are skipped rather than ending the search, because a real problem may follow them
    // in the list.
    for (const TLarderHeaderProblem& P : Problems)
        if (!P.Leftover)
            RaiseError(P.Code, {.TableName = TableName});
}

} // namespace larder
