// Creating tables: definitions are validated first, then the three files are
// written whole (header and definitions), so a new table is either complete
// or absent.
#include "engine/managers/table_creation.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/blob/blob_header_rules.h"
#include "engine/data/data_header_check.h"
#include "engine/data/field_text.h"
#include "engine/data/record_format.h"
#include "engine/files/engine_file.h"
#include "engine/files/os_error_code.h"
#include "engine/index/index_definitions.h"
#include "engine/index/key_format.h"
#include "engine/index/page_entries.h"
#include "engine/library/names.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/managers/table_manager.h"
#include "engine/managers/table_owner.h"
#include "engine/os/create_new_file.h"
#include "engine/os/local_clock.h"
#include "engine/os/os_error.h"
#include "engine/types/bcd.h"
#include "engine/types/blob_header.h"
#include "engine/types/field_types.h"
#include "engine/types/index_header.h"

namespace larder {

namespace {

// BCD values carry at most this many decimal places.
constexpr uint8_t MaxBcdDecimals = 4;

// Only the first character is tested for kind; later characters pass whatever they are. The empty
// test comes before Name[0], so an empty name is refused without looking at a character.
bool ValidName(const std::string& Name, std::size_t MaxLength) {
    return !Name.empty() && Name.size() <= MaxLength && IsNameStartChar(Name[0]);
}

// Pairs a data type with the subtypes it may carry. An auto-increment subtype passes only on
// dtInteger and a money subtype only on dtFloat, and a data type without a case here is refused,
// so a new type has to be added to this switch before a table can use it.
bool ValidSubType(uint8_t DataType, uint8_t SubType) {
    switch (DataType) {
    case dtString: return SubType == stNone || SubType == stFixedChar || SubType == stWideChar || SubType == stGuid;
    case dtBlob: return SubType == stNone || (SubType >= stMemo && SubType <= 36);
    case dtInteger: return SubType == stNone || SubType == stAutoInc;
    case dtFloat: return SubType == stNone || SubType == stMoney;
    case dtDate:
    case dtBoolean:
    case dtSmallInt:
    case dtBcd:
    case dtBytes:
    case dtTime:
    case dtTimeStamp:
    case dtWord:
    case dtVarBytes:
    case dtLargeInt: return SubType == stNone;
    default: return false;
    }
}

// Declared length and decimals of one field; GUID fields take their fixed length.
bool ValidSizes(TLarderFieldDefinition& D) {
    // A GUID field may leave its length at 0 or state GuidLength; either way D leaves with
    // GuidLength. This is the one place where the check writes to D, so callers must store the
    // same object they passed in.
    if (D.DataType == dtString && D.SubType == stGuid) {
        if (D.Length != 0 && D.Length != GuidLength)
            return false;
        D.Length = GuidLength;
    } else if (D.DataType == dtString) {
        const uint16_t Max = D.SubType == stWideChar ? MaxWideStringLength : MaxStringLength;
        if (D.Length < 1 || D.Length > Max)
            return false;
    } else if (D.DataType == dtBytes || D.DataType == dtVarBytes) {
        if (D.Length < 1 || D.Length > MaxStringLength)
            return false;
    } else if (D.Length != 0) {
        // Types outside the string and byte groups have a size fixed by the type, so a declared
        // length is an error rather than being ignored.
        return false;
    }
    // Each test has two sides: the type that owns the setting is held to its maximum, and the
    // other types must leave it at 0. A dtBcd field with 4 decimals passes and one with 5 fails,
    // while a dtFloat field fails with 1.
    if (D.DataType == dtBcd ? D.Decimals > MaxBcdDecimals : D.Decimals != 0)
        return false;
    if (D.DataType == dtBlob ? D.Compression > MaxBlobCompression : D.Compression != 0)
        return false;
    if (D.CharCase > fcUpperCase || (D.CharCase != fcNoChange && D.DataType != dtString))
        return false;
    return true;
}

// The stored length is compared with the capacity first, so Get() is not called on a text whose
// length exceeds its buffer.
bool ValidValueText(const TLarderFieldDefinition& D, const TLarderShortString<MaxFieldValueTextLength>& Text) {
    return Text.Length <= MaxFieldValueTextLength && IsValidFieldValueText(D, Text.Get());
}

// One resolved key column: the code stored in the index definition and the width of its value in
// bytes, without the extra byte per field that is added when the key length is summed.
struct TKeyField {
    uint16_t Code = 0;
    uint16_t Width = 0;
};

// Turns one index design into its stored form in three passes: names become codes and widths,
// widths become the key length, and descending names become flags by position. Fields must already
// carry their final numbers. The code after each Raise relies on it not returning, for example
// where the iterator is dereferenced after a failed search.
TLarderIndexDefinition MakeIndexDefinition(const TLarderIndexDesign& Design, bool Primary,
                                           const std::vector<TLarderFieldDefinition>& Fields, int32_t IndexPageSize,
                                           const std::string& TableName) {
    // A name given for the primary index is dropped here, so both its stored definition and its
    // error reports carry a blank name.
    const std::string IndexName = Primary ? std::string() : Design.Name;
    auto Raise = [&](uint16_t Code, const std::string& FieldName = {}) {
        RaiseError(Code, {.IndexName = IndexName, .FieldName = FieldName, .TableName = TableName});
    };
    if (Design.Fields.empty() || Design.Fields.size() > MaxKeyFields)
        Raise(errIndexLimits);
    if (Design.Compression > kcFull)
        Raise(errIndexLimits);

    std::vector<TKeyField> Keys;
    for (const std::string& Name : Design.Fields) {
        TKeyField Key;
        // The two built-in columns are not in Fields and are matched first. That is unambiguous
        // because ValidateTableDesign refuses declared fields with these names.
        if (SameName(RecordIDFieldName, TrimName(Name))) {
            Key = {KeyFieldRecordID, 4};
        } else if (SameName(RecordHashFieldName, TrimName(Name))) {
            Key = {KeyFieldRecordHash, 16};
        } else {
            auto It = std::find_if(Fields.begin(), Fields.end(), [&](const TLarderFieldDefinition& F) {
                return SameName(F.FieldName.Get(), TrimName(Name));
            });
            if (It == Fields.end() || It->DataType == dtBlob)
                Raise(errInvalidIndexField, Name);
            Key = {It->FieldNum, FieldKeyWidth(*It)};
        }
        // Duplicates are compared by resolved code, not by text, so the same field written in two
        // letter cases is still caught.
        for (const TKeyField& Other : Keys)
            if (Other.Code == Key.Code)
                Raise(errInvalidIndexField, Name);
        Keys.push_back(Key);
    }

    TLarderIndexDefinition D;
    // The zero fill matters beyond tidiness: key slots past the last field stay 0, and the
    // descending flags are read below before they are first set.
    std::memset(&D, 0, sizeof D);
    D.SetIndexName(IndexName);
    uint32_t Length = 0;
    for (std::size_t I = 0; I < Keys.size(); ++I) {
        D.KeyFields[I] = Keys[I].Code;
        // Every key field takes one byte more than its value. A key of record ID and record hash
        // has (4 + 1) + (16 + 1) = 22 bytes.
        Length += Keys[I].Width + 1u;
    }
    // The subtraction is unsigned, so it depends on the page size range having been checked before
    // this function is called. The test that follows is a coarse one on the bare field length; the
    // page layout test near the end also takes the suffix and the compression into account.
    const uint32_t PageRoom = static_cast<uint32_t>(IndexPageSize) - PageHeaderSize;
    if (Length > MaxKeyLength || Length > PageRoom / MinEntriesPerPage)
        Raise(errInvalidKeySize);

    std::size_t DescendingCount = 0;
    for (const std::string& Name : Design.DescendingFields) {
        auto It = std::find_if(Design.Fields.begin(), Design.Fields.end(),
                               [&](const std::string& F) { return SameName(F, TrimName(Name)); });
        if (It == Design.Fields.end())
            Raise(errInvalidIndexField, Name);
        // Keys received exactly one entry per design field in the same order, so a position in
        // Design.Fields is also the position in the key.
        const std::size_t Pos = static_cast<std::size_t>(It - Design.Fields.begin());
        // Counts positions, not names, so a field listed twice as descending counts once. With key
        // fields A, B, C and descending A, A, B the count is 2.
        if (!D.KeyDescendingFields[Pos])
            ++DescendingCount;
        D.KeyDescendingFields[Pos] = 1;
    }
    const bool Unique = Primary || Design.Unique;
    D.KeyUnique = Unique ? 1 : 0;
    // A non-unique index has room for a suffix after the fields; a primary index is unique
    // whatever its design says. The 22-byte key above is stored as 22 when unique and as 22 +
    // KeySuffixSize otherwise.
    D.KeySize = static_cast<uint16_t>(Length + (Unique ? 0 : KeySuffixSize));
    // Set only when every key field is descending. A mixed key leaves it 0 and is described by the
    // per-field flags alone.
    D.KeyDescending = DescendingCount == Keys.size() ? 1 : 0;
    D.KeyCaseInsensitive = Design.CaseInsensitive ? 1 : 0;
    D.KeyCompressionType = Design.Compression;
    D.KeyFieldCount = static_cast<uint8_t>(Keys.size());
    D.NoKeyStatistics = Design.NoKeyStatistics ? 1 : 0;
    // The width alone leaves branch entries (4 or 8 bytes more) and
    // uncompressible compressed leaf entries room for only two per page.
    if (!EveryPageHoldsMinEntries(TLarderPageKeyProperties::FromDefinition(D), PageRoom))
        Raise(errInvalidKeySize);
    return D;
}

// Writes one whole file: created anew, then its bytes at position 0.
void WriteNewFile(TLarderEngineFile& File, const std::vector<uint8_t>& Bytes) {
    // An exception from any of these steps leaves File open. CreateTable closes it before the
    // created files are removed.
    File.CreateFile();
    File.Seek(0);
    File.Write(Bytes.data(), static_cast<uint32_t>(Bytes.size()));
    File.Flush();
    File.CloseFile();
}

// Appends the object's bytes exactly as they lie in memory, padding included, so T must be
// trivially copyable and have the layout of the file.
template <typename T>
void Append(std::vector<uint8_t>& Bytes, const T& Value) {
    const auto* P = reinterpret_cast<const uint8_t*>(&Value);
    Bytes.insert(Bytes.end(), P, P + sizeof(T));
}

} // namespace

// Fills in a declaration without checking it; wrong types, lengths or decimals are reported only
// when ValidateTableDesign sees the design.
TLarderFieldDefinition MakeFieldDesign(const std::string& Name, uint8_t DataType, uint8_t SubType, uint16_t Length,
                                       uint8_t Decimals) {
    TLarderFieldDefinition D{};
    D.FieldName.Set(Name);
    D.DataType = DataType;
    D.SubType = SubType;
    D.Length = Length;
    D.Decimals = Decimals;
    return D;
}

// Works on a copy, so the caller's definition keeps its own DataSize.
uint16_t FieldKeyWidth(const TLarderFieldDefinition& D) {
    // A declared field may not be sized yet.
    TLarderFieldDefinition Sized = D;
    Sized.DataSize = DeriveDataSize(D);
    return KeyValueWidth(Sized);
}

// Checks the design and derives the layout in one pass, raising the first problem found. The order
// is part of the logic: fields are completed before the indexes that refer to them, and the size
// limits are tested before the code that calculates with them.
TLarderTableLayout ValidateTableDesign(const TLarderTableDesign& Design, const std::string& TableName) {
    TLarderTableLayout Layout;
    if (Design.Fields.empty() || Design.Fields.size() > MaxFieldCount)
        RaiseError(errFieldLimits, {.TableName = TableName});

    std::vector<TLarderFieldDefinition> Fields;
    Fields.reserve(Design.Fields.size());
    for (const TLarderFieldDefinition& Declared : Design.Fields) {
        // Only the declared members count; everything else is derived.
        TLarderFieldDefinition D = StoredPart(Declared);
        // Whatever the caller left in these members is normalised before it can reach the file: a
        // Required value of 5 is stored as 1.
        D.ExpressionField = 0;
        D.Required = D.Required ? 1 : 0;
        D.Hidden = D.Hidden ? 1 : 0;
        const std::string Name = D.FieldName.Get();
        // The two built-in column names are reserved, since an index design naming them would
        // never reach a declared field. An empty, overlong or badly started name is reported with
        // the same code as a duplicate.
        if (!ValidName(Name, MaxFieldNameLength) || SameName(RecordIDFieldName, TrimName(Name)) ||
            SameName(RecordHashFieldName, TrimName(Name)))
            RaiseError(errDuplicateFieldName, {.FieldName = Name, .TableName = TableName});
        for (const TLarderFieldDefinition& Other : Fields)
            if (SameName(Other.FieldName.Get(), TrimName(Name)))
                RaiseError(errDuplicateFieldName, {.FieldName = Name, .TableName = TableName});
        // The subtype is checked before the sizes, which depend on it. ValidSizes may set the
        // length of D, so this has to precede the copy into Fields.
        if (!ValidSubType(D.DataType, D.SubType) || !ValidSizes(D) || D.Description.Length > MaxFieldDescriptionLength)
            RaiseError(errInvalidFieldDefinition, {.FieldName = Name, .TableName = TableName});
        Fields.push_back(D);
    }

    // Needs the complete field list, because the record length and BLOB count are totals over it.
    // The index definitions below read field numbers from this same vector, so they must be built
    // afterwards.
    const TLarderRecordShape Shape = InstallFieldDefinitions(Fields, TableName);
    for (const TLarderFieldDefinition& D : Fields)
        if (!ValidValueText(D, D.Default) || !ValidValueText(D, D.Minimum) || !ValidValueText(D, D.Maximum))
            RaiseError(errInvalidDefaultOrConstraint, {.FieldName = D.FieldName.Get(), .TableName = TableName});

    if (Design.BlobBlockSize < MinBlobBlockSize || Design.BlobBlockSize > MaxBlobBlockSize)
        RaiseError(errBlobLimits, {.TableName = TableName});
    // Must stay ahead of MakeIndexDefinition: a page size smaller than the page header would wrap
    // around there and look like an enormous page.
    if (Design.IndexPageSize < MinIndexPageSize || Design.IndexPageSize > MaxIndexPageSize)
        RaiseError(errIndexLimits, {.TableName = TableName});
    // Locale 0 is accepted without asking the engine.
    if (Design.LocaleID != 0 && !Engine().IsValidLocale(static_cast<uint32_t>(Design.LocaleID)))
        RaiseError(errLocaleNotAvailable, {.TableName = TableName});
    // Bounds the slot writes at I + 1 in the loop below.
    if (Design.Indexes.size() > MaxSecondaryIndexes)
        RaiseError(errIndexLimits, {.TableName = TableName});

    // Slots that no index fills stay zero, and the whole array is later copied into the index file
    // image.
    std::memset(Layout.Indexes, 0, sizeof Layout.Indexes);
    if (Design.HasPrimaryIndex)
        Layout.Indexes[PrimaryIndexPos] =
            MakeIndexDefinition(Design.PrimaryIndex, true, Fields, Design.IndexPageSize, TableName);
    else
        MakeAutoPrimaryIndex(Layout.Indexes[PrimaryIndexPos]);
    for (std::size_t I = 0; I < Design.Indexes.size(); ++I) {
        const TLarderIndexDesign& Index = Design.Indexes[I];
        if (Index.Name.empty())
            RaiseError(errMissingIndexName, {.TableName = TableName});
        if (!ValidName(Index.Name, MaxIndexNameLength))
            RaiseError(errInvalidIndexName, {.IndexName = Index.Name, .TableName = TableName});
        for (std::size_t J = 0; J < I; ++J)
            if (SameName(Index.Name, TrimName(Design.Indexes[J].Name)))
                RaiseError(errIndexExists, {.IndexName = Index.Name, .TableName = TableName});
        Layout.Indexes[I + 1] = MakeIndexDefinition(Index, false, Fields, Design.IndexPageSize, TableName);
    }
    MakeFullTextIndex(Layout.Indexes[FullTextIndexPos]);

    // Fields is given away here, so nothing after this may read it; the index definitions above
    // were its last users.
    Layout.Fields = std::move(Fields);
    Layout.RecordLength = Shape.RecordLength;
    Layout.BlobFieldCount = Shape.BlobFieldCount;
    // Counts the secondary indexes alone. A table with a primary index and two others has 2,
    // although the primary and full-text slots are filled as well.
    Layout.IndexCount = static_cast<uint8_t>(Design.Indexes.size());
    return Layout;
}

void CreateTable(TLarderTableOwner& Owner, const std::string& TableName, const TLarderTableDesign& Design) {
    CreateTable(Owner, TableName, Design, Engine());
}

// Builds the plain bytes of an index file without pages: the header, then the packed definitions.
// Enciphering is left to the caller, so the result must not be written directly for an encrypted
// table.
std::vector<uint8_t> EmptyIndexFileImage(const TLarderIndexDefinition (&Indexes)[32], uint8_t IndexCount,
                                         const TMD5Digest& Signature) {
    TLarderIndexHeader IndexHeader;
    std::memset(&IndexHeader, 0, sizeof IndexHeader);
    IndexHeader.UpdateStamp = 1;
    IndexHeader.VersionNum = IndexFileVersion;
    IndexHeader.FileSignature = Signature;
    IndexHeader.NextEndingPage = 1;
    IndexHeader.IndexCount = IndexCount;
    // The vector starts zero-filled, so any part of the definition area that packing does not
    // write is 0 in the file.
    std::vector<uint8_t> Bytes(IndexHeaderSize + IndexDefinitionAreaSize);
    std::memcpy(Bytes.data(), &IndexHeader, IndexHeaderSize);
    TLarderIndexDefinitions Slots;
    std::memcpy(Slots.Slots, Indexes, sizeof Slots.Slots);
    PackIndexDefinitions(Slots, IndexCount, Bytes.data() + IndexHeaderSize);
    return Bytes;
}

// Works in two halves. Validation, name checks, the password and all file images come first, so a
// refusal there leaves nothing to undo; only then are files created, and a failure in that half
// removes those already made.
void CreateTable(TLarderTableOwner& Owner, const std::string& TableName, const TLarderTableDesign& Design,
                 TLarderEngineManager& Engine) {
    const std::string DatabaseName = Owner.GetProperDatabaseName();
    const TLarderTableLayout Layout = ValidateTableDesign(Design, TableName);

    const TLarderTableFileNames Names = MakeTableFileNames(Owner.GetDirectory(), TableName, Engine.FDataExtension,
                                                           Engine.FIndexExtension, Engine.FBlobExtension);
    const bool InMemory = Owner.GetInMemory();
    // Any of the three files refuses the name: an index or BLOB file left
    // behind may belong to something else and must not be overwritten.
    for (const std::string* Name : {&Names.Data, &Names.Index, &Names.Blob})
        if (Engine.FileRegistry().FileExists(*Name, InMemory, false))
            Engine.RaiseError(errTableExists, {.TableName = TableName, .DatabaseName = DatabaseName});

    TMD5Digest CheckValue{};
    TLarderPassword* Password = nullptr;
    if (Design.Encrypted) {
        if (Design.Password.empty())
            Engine.RaiseError(errInvalidPassword, {.TableName = TableName, .DatabaseName = DatabaseName});
        // Each round looks the password up again, since the application's routine is expected to
        // add it to the session. The loop ends when it is found or when AskForPassword returns
        // false, which it also does when no routine is set.
        TLarderSessionManager& Session = Owner.GetSessionManager();
        // The session's own password: its cipher context outlives the table.
        while ((Password = Session.GetDataPassword(Design.Password)) == nullptr)
            if (!Session.AskForPassword())
                Engine.RaiseError(errPasswordRequired, {.TableName = TableName, .DatabaseName = DatabaseName});
        CheckValue = Password->CheckValue();
    }
    // Enciphers in place and does nothing for an unencrypted table. Each call is one run, and the
    // run boundaries belong to the file format: joining or splitting calls could change the stored
    // bytes.
    auto Encipher = [&](uint8_t* Bytes, std::size_t Size) {
        if (Password != nullptr)
            Password->Encrypt(Bytes, static_cast<uint32_t>(Size));
    };

    // Data file: the plain header, then the definitions as one enciphered run.
    TLarderDataHeader DataHeader{};
    DataHeader.UpdateStamp = 1;
    DataHeader.VersionNum = DataFileVersion;
    DataHeader.FileSignature = Engine.FSignatureDigest;
    DataHeader.NextEndingRecord = 1;
    DataHeader.RecordLength = Layout.RecordLength;
    DataHeader.FieldCount = static_cast<uint16_t>(Layout.Fields.size());
    DataHeader.BlobFieldCount = Layout.BlobFieldCount;
    DataHeader.BlobBlockSize = Design.BlobBlockSize;
    DataHeader.IndexPageSize = Design.IndexPageSize;
    DataHeader.LastUpdated = os::LocalNowDays() - LastUpdatedOffset;
    DataHeader.Description.Set(Design.Description);
    // The flag and the check value stay readable in the plain header because opening an encrypted
    // table uses them to find the matching password before anything can be deciphered.
    DataHeader.Encrypted = Design.Encrypted ? 1 : 0;
    DataHeader.Digest = CheckValue;
    DataHeader.LocaleID = Design.LocaleID;
    DataHeader.UserMajorVersion = Design.UserMajorVersion;
    DataHeader.UserMinorVersion = Design.UserMinorVersion;
    std::vector<uint8_t> DataBytes;
    Append(DataBytes, DataHeader);
    std::vector<uint8_t> Definitions;
    // The definitions are collected in a buffer of their own so that enciphering them leaves the
    // header untouched. StoredPart is applied again because the derived members were filled in
    // during validation.
    for (const TLarderFieldDefinition& D : Layout.Fields) Append(Definitions, StoredPart(D));
    Encipher(Definitions.data(), Definitions.size());
    DataBytes.insert(DataBytes.end(), Definitions.begin(), Definitions.end());

    // Index file: header and definition area, each enciphered as one buffer.
    std::vector<uint8_t> IndexBytes = EmptyIndexFileImage(Layout.Indexes, Layout.IndexCount, Engine.FSignatureDigest);
    Encipher(IndexBytes.data(), IndexHeaderSize);
    Encipher(IndexBytes.data() + IndexHeaderSize, IndexDefinitionAreaSize);

    // BLOB file, only for a table with BLOB fields.
    std::vector<uint8_t> BlobBytes;
    // Without BLOB fields the image stays empty, and the loop below takes an empty image to mean
    // that no file is wanted.
    if (Layout.BlobFieldCount > 0) {
        TLarderBlobHeader BlobHeader;
        InitBlobHeader(BlobHeader, Engine.FSignatureDigest);
        BlobHeader.UpdateStamp = 1;
        BlobHeader.IsDirty = 0;
        Append(BlobBytes, BlobHeader);
        Encipher(BlobBytes.data(), BlobBytes.size());
    }

    // Created is kept per file because cleanup may delete only what this call made, and a failure
    // can come after any number of them.
    struct TNewFile {
        const std::string* Name;
        const std::vector<uint8_t>* Bytes;
        bool Created = false;
    };
    // The data file goes last: while it is missing, the table does not exist.
    TNewFile Files[] = {{&Names.Index, &IndexBytes}, {&Names.Blob, &BlobBytes}, {&Names.Data, &DataBytes}};
    auto RemoveCreated = [&] {
        for (TNewFile& F : Files)
            if (F.Created)
                Engine.FileRegistry().DeleteFile(*F.Name, InMemory);
    };
    try {
        for (TNewFile& F : Files) {
            if (F.Bytes->empty())
                continue;
            // Only a file this creation made itself is written or removed:
            // a name that exists in any form (also a dangling symbolic link,
            // also in another letter case) is refused, never followed or emptied.
            if (!InMemory && !os::CreateNewFile(*F.Name)) {
                // The error number is read straight after the failed call, before other system
                // calls can replace it. An existing file is reported as an existing table, any
                // other cause under its own system code. Created is still false here, so cleanup
                // leaves that file alone.
                if (os::LastOSError() != EEXIST)
                    RaiseError(LastOSErrorCode(), {.TableName = *F.Name, .DatabaseName = DatabaseName});
                Engine.RaiseError(errTableExists, {.TableName = TableName, .DatabaseName = DatabaseName});
            }
            // Set before writing, so that a file whose write fails halfway is removed too. An
            // in-memory file gets here without the exclusive creation step and relies on the
            // earlier FileExists test.
            F.Created = true;
            TLarderEngineFile File(Engine);
            File.SetFileName(*F.Name);
            File.SetInMemory(InMemory);
            try {
                WriteNewFile(File, *F.Bytes);
            } catch (...) {
                // The file is closed before the outer handler deletes it. The inner handler
                // swallows a second failure, so the rethrow that follows still passes on the
                // original write error.
                try {
                    File.CloseFile();
                } catch (...) {
                    // The first error is the one to report.
                }
                throw;
            }
        }
    } catch (...) {
        // Best effort: the first error is the one to report.
        try {
            RemoveCreated();
        } catch (...) {}
        // Passes the original exception on after the cleanup, so the caller learns why creation
        // failed even when a file could not be removed.
        throw;
    }
}

} // namespace larder
