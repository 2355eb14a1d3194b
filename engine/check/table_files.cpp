// Raw reads of a table's files. Every read is checked against the file's
// real size first, so damaged counters never lead outside the files.
#include "engine/check/table_files.h"

#include <cstring>

#include "engine/data/data_header_check.h"
#include "engine/data/record_format.h"
#include "engine/errors/engine_error.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/password.h"
#include "engine/managers/session_manager.h"
#include "engine/managers/table_manager.h"
#include "engine/types/index_format.h"

namespace larder::tool {

namespace {

// The name and both modes are set first because OpenFile works from what the object holds.
// Read-only is the inverse of Exclusive, so a file is opened for writing only together with a
// request for exclusive use.
void OpenFile(TLarderEngineFile& File, const std::string& Name, bool Exclusive) {
    File.SetFileName(Name);
    File.SetReadOnly(!Exclusive);
    File.SetExclusive(Exclusive);
    File.OpenFile();
}

} // namespace

// The steps run in order of dependence: header, version, password, field definitions, then the
// other two files. An engine error or refusal up to the password raises ETableUnreadable. Later
// problems are kept as text, so a caller can still look at whatever else was readable.
TTableFiles::TTableFiles(const std::string& Directory, const std::string& TableName, TLarderSessionManager& Session,
                         bool HeaderOnlyWithoutPassword, bool Exclusive)
    : FTableName(TableName),
      FExclusive(Exclusive),
      FIndexDefinitions(std::make_unique<TLarderIndexDefinitions>()) {
    // Zeroed now, so that Layout and IndexDefinitions give empty slots when the index file cannot
    // be read.
    std::memset(FIndexDefinitions.get(), 0, sizeof(TLarderIndexDefinitions));
    TLarderEngineManager& Engine = larder::Engine();
    const TLarderTableFileNames Names =
        MakeTableFileNames(Directory, TableName, Engine.FDataExtension, Engine.FIndexExtension, Engine.FBlobExtension);
    FFileNames[fkData] = Names.Data;
    FFileNames[fkIndex] = Names.Index;
    FFileNames[fkBlob] = Names.Blob;
    try {
        OpenFile(FDataFile, Names.Data, FExclusive);
        FDataSize = FDataFile.GetSize();
    } catch (const ELarderEngineError& E) {
        throw ETableUnreadable(E.what());
    }
    std::vector<uint8_t> Bytes;
    if (!ReadAt(FDataFile, FDataSize, 0, DataHeaderSize, Bytes))
        throw ETableUnreadable("the data file " + Names.Data + " is shorter than its header");
    // Copied without deciphering: the header is stored plain, since its Encrypted flag and Digest
    // are what the password is found by.
    std::memcpy(&FDataHeader, Bytes.data(), DataHeaderSize);
    // Cleared in the memory copy only; the file keeps its own flag.
    FDataHeader.IsDirty = 0;

    // Checked before any count or size in the header is used, as those have a known meaning only
    // in this version. A code of 0 means the header is accepted.
    if (const uint16_t Code =
            CheckFileVersion(FDataHeader.VersionNum, FDataHeader.FileSignature, Engine.FSignatureDigest)) {
        throw ETableUnreadable("error " + std::to_string(Code) + ": the table '" + TableName + "' " +
                               (Code == errWrongVersion ? "is not the correct version" : "is not a valid table"));
    }
    if (FDataHeader.Encrypted) {
        TLarderPassword* Found = Session.FindPasswordByDigest(FDataHeader.Digest);
        if (Found == nullptr && HeaderOnlyWithoutPassword) {
            // The early return leaves the fields empty and the index and BLOB files unopened; only
            // the data header may be used from here on.
            FLocked = true;
            FDefinitionsProblem = "the table is encrypted and the password is missing or wrong";
            return;
        }
        if (Found == nullptr)
            throw ETableUnreadable("error " + std::to_string(errPasswordRequired) + ": the table '" + TableName +
                                   "' is encrypted and the password is missing or wrong");
        // The object keeps its own copy of the password. A null FPassword stands for a plain
        // table, which makes Decipher do nothing.
        FPassword = std::make_unique<TLarderPassword>(&Session);
        FPassword->Copy(*Found);
    }

    // The count is bounded before it is multiplied into a read length, so a damaged count cannot
    // ask for a huge buffer.
    if (FDataHeader.FieldCount > MaxFieldCount) {
        FDefinitionsProblem =
            "field count " + std::to_string(FDataHeader.FieldCount) + " is above " + std::to_string(MaxFieldCount);
    } else if (!ReadAt(FDataFile, FDataSize, DataHeaderSize, FieldDefinitionSize * FDataHeader.FieldCount, Bytes)) {
        FDefinitionsProblem = "the data file is shorter than its field definitions";
    } else {
        Decipher(Bytes.data(), Bytes.size());
        FFields.resize(FDataHeader.FieldCount);
        for (std::size_t I = 0; I < FFields.size(); ++I) {
            TLarderFieldDefinition Raw;
            std::memcpy(&Raw, Bytes.data() + I * FieldDefinitionSize, FieldDefinitionSize);
            FFields[I] = StoredPart(Raw);
        }
    }
    // Both files are tried even when the field definitions failed. Without BLOB fields the BLOB
    // file is not opened, and BlobPresent is false with an empty BlobProblem.
    OpenIndex(Names.Index);
    if (FDataHeader.BlobFieldCount > 0)
        OpenBlob(Names.Blob);
}

TTableFiles::~TTableFiles() {
    // Each close has its own try, so that one failure neither skips the remaining files nor leaves
    // the destructor as an exception.
    for (TLarderEngineFile* File : {&FBlobFile, &FIndexFile, &FDataFile}) {
        try {
            File->CloseFile();
        } catch (...) {}
    }
}

void TTableFiles::OpenIndex(const std::string& Name) {
    try {
        OpenFile(FIndexFile, Name, FExclusive);
        FIndexSize = FIndexFile.GetSize();
    } catch (const ELarderEngineError& E) {
        FIndexProblem = std::string("index file cannot be opened: ") + E.what();
        return;
    }
    std::vector<uint8_t> Bytes;
    if (!ReadAt(FIndexFile, FIndexSize, 0, IndexFileHeaderSize, Bytes)) {
        FIndexProblem = "index file is shorter than its header and definitions";
        return;
    }
    // Header and definition area are deciphered as separate runs, each from its own start, just as
    // pages are deciphered one at a time in ReadPage.
    Decipher(Bytes.data(), IndexHeaderSize);
    Decipher(Bytes.data() + IndexHeaderSize, IndexDefinitionAreaSize);
    std::memcpy(&FIndexHeader, Bytes.data(), IndexHeaderSize);
    FIndexHeader.IsDirty = 0;
    UnpackIndexDefinitions(Bytes.data() + IndexHeaderSize, FIndexHeader.IndexCount, *FIndexDefinitions);
    // Set last: present means that the header and the definitions were both read. On an earlier
    // return FIndexProblem holds the reason.
    FIndexPresent = true;
}

void TTableFiles::OpenBlob(const std::string& Name) {
    try {
        OpenFile(FBlobFile, Name, FExclusive);
        FBlobSize = FBlobFile.GetSize();
    } catch (const ELarderEngineError& E) {
        FBlobProblem = std::string("BLOB file cannot be opened: ") + E.what();
        return;
    }
    std::vector<uint8_t> Bytes;
    if (!ReadAt(FBlobFile, FBlobSize, 0, BlobHeaderSize, Bytes)) {
        FBlobProblem = "BLOB file is shorter than its header";
        return;
    }
    Decipher(Bytes.data(), Bytes.size());
    std::memcpy(&FBlobHeader, Bytes.data(), BlobHeaderSize);
    FBlobHeader.IsDirty = 0;
    FBlobPresent = true;
}

TLarderTableLayout TTableFiles::Layout() const {
    TLarderTableLayout Layout;
    Layout.Fields = FFields;
    Layout.RecordLength = FDataHeader.RecordLength;
    Layout.BlobFieldCount = FDataHeader.BlobFieldCount;
    // The count comes from the file and may be damaged. The cap keeps a loop over it inside the
    // slots copied below.
    Layout.IndexCount = std::min<uint8_t>(FIndexHeader.IndexCount, MaxSecondaryIndexes);
    std::memcpy(Layout.Indexes, FIndexDefinitions->Slots, sizeof Layout.Indexes);
    return Layout;
}

bool TTableFiles::ReadAt(TLarderEngineFile& File, uint64_t Size, uint64_t Position, uint32_t Length,
                         std::vector<uint8_t>& Bytes) {
    // Subtracting after the first test avoids a sum that could wrap. With Size 1000, Position 900
    // and Length 200, the 100 bytes left are too few and the read is refused.
    if (Position > Size || Length > Size - Position)
        return false;
    Bytes.assign(Length, 0);
    if (Length == 0)
        return true;
    // The guard covers seek and read as one step, because the read starts wherever the position
    // stands.
    TLarderFileSectionGuard Guard(File);
    File.Seek(static_cast<int64_t>(Position));
    return File.Read(Bytes.data(), Length, true) == Length;
}

TLarderEngineFile& TTableFiles::File(TFileKind Kind) {
    return Kind == fkData ? FDataFile : Kind == fkIndex ? FIndexFile : FBlobFile;
}

const std::string& TTableFiles::FileName(TFileKind Kind) const { return FFileNames[Kind]; }

// Bytes are written as given, without enciphering. The recorded size is not raised, so ReadAt
// still refuses anything written past the old end.
void TTableFiles::WriteAt(TFileKind Kind, uint64_t Position, const void* Bytes, uint32_t Length) {
    TLarderEngineFile& Target = File(Kind);
    TLarderFileSectionGuard Guard(Target);
    Target.Seek(static_cast<int64_t>(Position));
    Target.Write(Bytes, Length);
}

void TTableFiles::Truncate(TFileKind Kind, uint64_t Size) {
    TLarderEngineFile& Target = File(Kind);
    TLarderFileSectionGuard Guard(Target);
    Target.Seek(static_cast<int64_t>(Size));
    // A write of zero bytes cuts the file at the current position. The recorded size follows, so
    // later reads respect the new end.
    Target.Write(nullptr, 0);
    (Kind == fkData ? FDataSize : Kind == fkIndex ? FIndexSize : FBlobSize) = Size;
}

void TTableFiles::CloseIndex() {
    FIndexFile.CloseFile();
    // ReadPage returns false from now on, while the header and definitions read earlier stay
    // available.
    FIndexPresent = false;
}

void TTableFiles::Decipher(uint8_t* Bytes, std::size_t Size) {
    if (FPassword)
        FPassword->Decrypt(Bytes, static_cast<uint32_t>(Size));
}

bool TTableFiles::ReadRecord(int32_t Number, std::vector<uint8_t>& Record) {
    const uint32_t Length = FDataHeader.RecordLength;
    if (Number < 1 || Length == 0)
        return false;
    // Record 1 starts right after the field definitions; with records of 100 bytes, record 3
    // starts 200 bytes further on. The product is formed in 64 bits.
    const uint64_t Position =
        DataHeaderSize + uint64_t{FieldDefinitionSize} * FDataHeader.FieldCount + uint64_t(Number - 1) * Length;
    if (!ReadAt(FDataFile, FDataSize, Position, Length, Record))
        return false;
    Decipher(Record.data(), Record.size());
    return true;
}

bool TTableFiles::ReadPage(int32_t Number, std::vector<uint8_t>& Page) {
    // The page size is taken from the data header, not from the index file. A size out of range is
    // refused before it is used for a position or a buffer.
    const int32_t Size = FDataHeader.IndexPageSize;
    if (!FIndexPresent || Number < 1 || Size < MinIndexPageSize || Size > MaxIndexPageSize)
        return false;
    if (!ReadAt(FIndexFile, FIndexSize, IndexFileHeaderSize + uint64_t(Number - 1) * uint64_t(Size),
                static_cast<uint32_t>(Size), Page))
        return false;
    Decipher(Page.data(), Page.size());
    return true;
}

bool TTableFiles::ReadBlock(int32_t Number, std::vector<uint8_t>& Block) {
    const int32_t Size = FDataHeader.BlobBlockSize;
    if (!FBlobPresent || Number < 1 || Size < MinBlobBlockSize || Size > MaxBlobBlockSize)
        return false;
    if (!ReadAt(FBlobFile, FBlobSize, BlobHeaderSize + uint64_t(Number - 1) * uint64_t(Size),
                static_cast<uint32_t>(Size), Block))
        return false;
    Decipher(Block.data(), Block.size());
    return true;
}

} // namespace larder::tool
